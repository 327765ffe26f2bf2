/*
 * Moves the entries of a staged folder into a receiving folder through a journal. run() merges the
 * top-level entries first and holds back the one named `replaced`, which is swapped in last, or
 * only set aside if the archive has none. merge() and merge_folder() call each other to descend
 * where both sides have a real folder. The first failure ends the run with the steps so far left
 * in the journal, and its path is recorded where it was found.
 */
#include "relquin/archive/staged_placement.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "relquin/archive/entry_rename.hpp"
#include "relquin/archive/folder_listing.hpp"

namespace morvath::relquin {

namespace {

enum class Kind { kMissing, kFolder, kOther };

// Looks at the entry itself, so a link to a folder is kOther and is never entered. A missing entry
// is a result, not a failure.
int kind_of(int folder, const std::string& name, Kind* kind) {
  struct stat status {};
  if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    *kind = Kind::kMissing;
    return errno == ENOENT ? 0 : errno;
  }
  *kind = S_ISDIR(status.st_mode) ? Kind::kFolder : Kind::kOther;
  return 0;
}

std::string below(const std::string& path, const std::string& name) {
  return path.empty() ? name : path + "/" + name;
}

class Placement {
 public:
  Placement(const StagedPlacement& placement, SwapJournal* journal, std::string* failed_at)
      : placement_(placement), journal_(journal), failed_at_(failed_at) {}

  int run() {
    std::vector<std::string> names;
    if (const int failed = list_folder(placement_.staged, &names)) {
      return fail(failed, "");
    }
    bool takes_place = false;
    for (const std::string& name : names) {
      // Held back here so that the entries around it are in place before it is swapped.
      if (!placement_.replaced.empty() && name == placement_.replaced) {
        takes_place = true;
      } else if (const int failed = merge(placement_.staged, placement_.receiving, name, name)) {
        return failed;
      }
    }
    // With no name to replace, the merge was the whole job.
    if (placement_.replaced.empty()) {
      return 0;
    }
    return takes_place ? swap_replaced() : set_replaced_aside();
  }

 private:
  // Called where a step fails; callers further up pass the error on unchanged, so the deepest path
  // is the one reported.
  int fail(int error, const std::string& path) {
    *failed_at_ = path;
    return error;
  }

  // `path` is the entry's place below the receiving folder, for the error.
  int merge(int staged, int receiving, const std::string& name, const std::string& path) {
    Kind source = Kind::kMissing;
    Kind target = Kind::kMissing;
    if (const int failed = kind_of(staged, name, &source)) {
      return fail(failed, path);
    }
    if (const int failed = kind_of(receiving, name, &target)) {
      return fail(failed, path);
    }
    // Only two real folders merge; in the other cases the staged entry moves in whole, once its
    // place is free.
    if (source == Kind::kFolder && target == Kind::kFolder) {
      return merge_folder(staged, receiving, name, path);
    }
    if (target == Kind::kFolder) {
      return fail(EISDIR, path);  // a real folder is never replaced by a file
    }
    if (target != Kind::kMissing) {
      // The number counts over the whole run, nested folders included, because everything set
      // aside lands in one staging folder: files named "readme" from two folders become "aside-1"
      // and "aside-2".
      const std::string aside = "aside-" + std::to_string(++set_aside_);
      if (const int failed = journal_->move(receiving, name, placement_.staging, aside)) {
        return fail(failed, path);
      }
    }
    return move_in(staged, receiving, name, path);
  }

  int merge_folder(int staged, int receiving, const std::string& name, const std::string& path) {
    Descriptor from(
        ::openat(staged, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // O_NOFOLLOW and O_DIRECTORY make the open fail if the entry was replaced by a link or a file
    // since kind_of looked at it.
    if (!from) {
      return fail(errno, path);
    }
    Descriptor into(
        ::openat(receiving, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!into) {
      return fail(errno, path);
    }
    // Held by the journal: its undo renames back through them.
    const int staged_folder = journal_->hold(std::move(from));
    const int receiving_folder = journal_->hold(std::move(into));
    std::vector<std::string> names;
    if (const int failed = list_folder(staged_folder, &names)) {
      return fail(failed, path);
    }
    // The names were all read before the first move, so moving entries out of the staged folder
    // does not disturb the loop.
    for (const std::string& entry : names) {
      if (const int merged = merge(staged_folder, receiving_folder, entry, below(path, entry))) {
        return merged;
      }
    }
    return 0;
  }

  int move_in(int staged, int receiving, const std::string& name, const std::string& path) {
    // Renaming a folder into another parent needs write permission on the folder itself, since its
    // ".." changes, so this comes before the move.
    int failed = journal_->lift_write_protection(staged, name);
    if (failed == 0) {
      failed = journal_->move(staged, name, receiving, name);
    }
    return failed == 0 ? 0 : fail(failed, path);
  }

  int swap_replaced() {
    const std::string& name = placement_.replaced;
    Kind standing = Kind::kMissing;
    if (const int failed = kind_of(placement_.receiving, name, &standing)) {
      return fail(failed, name);
    }
    // An exchange needs an entry on both sides; with nothing standing there a plain move is
    // enough.
    if (standing == Kind::kMissing) {
      return move_in(placement_.staged, placement_.receiving, name, name);
    }
    int failed = journal_->lift_write_protection(placement_.staged, name);
    if (failed == 0) {
      // The exchange moves both entries to a new parent, so the standing one needs this as well.
      failed = journal_->lift_write_protection(placement_.receiving, name);
    }
    if (failed == 0) {
      failed = journal_->exchange(placement_.staged, name, placement_.receiving, name);
    }
    // Only an error that refused_mode accepts leads on to the two-step way; other failures are
    // reported as they are.
    if (!refused_mode(failed)) {
      return failed == 0 ? 0 : fail(failed, name);
    }
    // No exchange on this file system: aside first, then in. The journal
    // puts the old entry back if the second step fails.
    if (const int aside = set_replaced_aside()) {
      return aside;
    }
    return move_in(placement_.staged, placement_.receiving, name, name);
  }

  // Serves as the first half of the two-step swap and as the whole step when the archive has no
  // entry of that name. Nothing standing there counts as success.
  int set_replaced_aside() {
    const std::string& name = placement_.replaced;
    Kind standing = Kind::kMissing;
    int failed = kind_of(placement_.receiving, name, &standing);
    if (failed == 0 && standing != Kind::kMissing) {
      failed = journal_->lift_write_protection(placement_.receiving, name);
      if (failed == 0) {
        failed = journal_->move(placement_.receiving, name, placement_.old_folder, name);
      }
    }
    return failed == 0 ? 0 : fail(failed, name);
  }

  // Borrowed from place_staged's caller; the object lives only for that one call.
  const StagedPlacement& placement_;
  SwapJournal* journal_;
  std::string* failed_at_;
  int set_aside_ = 0;
};

}  // namespace

int place_staged(const StagedPlacement& placement, SwapJournal* journal, std::string* failed_at) {
  return Placement(placement, journal, failed_at).run();
}

}  // namespace morvath::relquin
