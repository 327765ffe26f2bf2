/*
 * Performs renames and folder creations as a stack of steps that can be run backwards. take()
 * pushes a step and has run() perform it; undo() pops from the back and gives each step to
 * run_back() for its inverse. Lifted modes are kept apart from the steps, because both commit()
 * and undo() must set them back. Neither closes the descriptors in held_, so the numbers stored in
 * steps stay usable.
 */
#include "relquin/archive/swap_journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "relquin/archive/entry_rename.hpp"

namespace morvath::relquin {

int SwapJournal::hold(Descriptor folder) {
  held_.push_back(std::move(folder));
  return held_.back().get();
}

int SwapJournal::move(int from_folder, const std::string& from, int to_folder,
                      const std::string& to) {
  return take({Kind::kMove, from_folder, from, to_folder, to});
}

int SwapJournal::exchange(int first_folder, const std::string& first, int second_folder,
                          const std::string& second) {
  return take({Kind::kExchange, first_folder, first, second_folder, second});
}

int SwapJournal::make_folder(int folder, const std::string& name, mode_t mode, int* made) {
  // Room for the descriptor first, so that holding it cannot fail once the
  // folder is there.
  held_.reserve(held_.size() + 1);
  if (const int failed = take({Kind::kFolderMade, folder, name, -1, {}})) {
    return failed;
  }
  if (::mkdirat(folder, name.c_str(), mode) != 0) {
    const int failed = errno;
    // Without this, a mkdirat that failed with EEXIST would have the undo remove a folder that was
    // there before.
    steps_.pop_back();
    return failed;
  }
  const int opened =
      ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (opened < 0) {
    return errno;  // the folder stays recorded: the undo removes it
  }
  held_.emplace_back(opened);
  *made = opened;
  return 0;
}

int SwapJournal::take(Step step) {
  steps_.push_back(std::move(step));
  if (steps_.back().kind == Kind::kFolderMade) {
    return 0;  // made by the caller, who drops the step on failure
  }
  const int failed = run(steps_.back());
  if (failed != 0) {
    steps_.pop_back();
  }
  return failed;
}

int SwapJournal::run(const Step& step) noexcept {
  if (step.kind == Kind::kExchange) {
    return rename_between(step.from_folder, step.from, step.to_folder, step.to,
                          RenameMode::kExchange);
  }
  return rename_without_replacing(step.from_folder, step.from, step.to_folder, step.to);
}

int SwapJournal::run_back(const Step& step) noexcept {
  switch (step.kind) {
    case Kind::kExchange:
      // An exchange is its own inverse, so the arguments keep their order.
      return rename_between(step.from_folder, step.from, step.to_folder, step.to,
                            RenameMode::kExchange);
    case Kind::kMove:
      return rename_without_replacing(step.to_folder, step.to, step.from_folder, step.from);
    case Kind::kFolderMade:
      // Removes only an empty folder: entries moved in later were moved out first by the undo, and
      // one that stayed makes this fail.
      return ::unlinkat(step.from_folder, step.from.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
  }
  return EINVAL;
}

int SwapJournal::lift_write_protection(int folder, const std::string& name) {
  if (::geteuid() == 0) {
    return 0;  // no mode stops root
  }
  Descriptor opened(
      ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (!opened || ::fstat(opened.get(), &status) != 0) {
    return errno == ENOTDIR || errno == ELOOP || errno == ENOENT ? 0 : errno;  // nothing to lift
  }
  if (status.st_uid != ::geteuid() || (status.st_mode & S_IWUSR) != 0) {
    return 0;
  }
  // Drops the file type bits: 040555 gives 0555, and the owner's write bit then makes it 0755.
  const mode_t mode = status.st_mode & 07777;
  // Recorded before the fchmod, so a failed allocation leaves the mode untouched; the descriptor
  // moves in once the change has succeeded.
  lifted_.push_back({Descriptor(), mode});
  if (::fchmod(opened.get(), mode | S_IWUSR) != 0) {
    const int failed = errno;
    lifted_.pop_back();
    return failed;
  }
  lifted_.back().folder = std::move(opened);
  return 0;
}

void SwapJournal::set_modes_back() noexcept {
  for (auto lifted = lifted_.rbegin(); lifted != lifted_.rend(); ++lifted) {
    ::fchmod(lifted->folder.get(), lifted->mode);
  }
  lifted_.clear();
}

void SwapJournal::commit() noexcept {
  // With no steps left, the destructor's undo() has nothing to reverse.
  steps_.clear();
  set_modes_back();
}

void SwapJournal::undo() noexcept {
  while (!steps_.empty()) {
    if (run_back(steps_.back()) != 0) {
      all_back_ = false;
    }
    steps_.pop_back();
  }
  // Comes after the renames back, which may still need the write permission that was lifted.
  set_modes_back();
}

}  // namespace morvath::relquin
