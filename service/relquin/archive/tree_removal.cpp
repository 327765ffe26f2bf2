/*
 * Empties folder trees from the bottom up with a stack of frames. remove_entry unlinks a name or,
 * for a folder, pushes a frame; run then works the stack down to nothing, removing each folder
 * from the one above after its entries. Errors are noted while the walk goes on, and the first is
 * returned at the end. remove_held_folder does this for the entries of an open folder and, if no
 * error was noted, removes the folder itself by its current path.
 */
#include "relquin/archive/tree_removal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <new>
#include <string>
#include <vector>

#include "common/descriptor.hpp"
#include "relquin/archive/folder_listing.hpp"

namespace morvath::relquin {

namespace {

constexpr int kWalkFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kOwnerAll = S_IRWXU;

// One folder being emptied: its descriptor, the names still to remove,
// and its own name in the folder above.
struct Frame {
  Descriptor folder;
  std::vector<std::string> names;
  std::string name;
};

// Makes the caller's own folder readable, writable and searchable for
// the caller, so its entries can be listed and removed.
void open_up(int folder) noexcept {
  struct stat status {};
  // A folder of mode 0555 becomes 0755, and one whose owner bits are already complete is left
  // alone.
  if (::fstat(folder, &status) == 0 && status.st_uid == ::geteuid() &&
      (status.st_mode & kOwnerAll) != kOwnerAll) {
    ::fchmod(folder, (status.st_mode & 07777) | kOwnerAll);
  }
}

class Removal {
 public:
  // A folder's entry: unlinked, or for a folder, its frame pushed.
  void remove_entry(int folder, const std::string& name) {
    if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) {
      return;
    }
    // EISDIR, or EPERM on some systems, is how unlinkat answers for a folder. EPERM can also be a
    // refusal for another kind of entry, and then O_DIRECTORY makes the open below fail.
    if (errno != EISDIR && errno != EPERM) {
      note(errno);
      return;
    }
    Descriptor opened(::openat(folder, name.c_str(), kWalkFlags));
    if (!opened) {
      // An entry that vanished meanwhile counts as removed: note(0) leaves first_error_ as it was.
      note(errno == ENOENT ? 0 : errno);
      return;
    }
    open_up(opened.get());
    std::vector<std::string> names;
    if (const int failed = list_folder(opened.get(), &names)) {
      note(failed);
    }
    // Pushed even when the listing failed, so that the folder's own removal is still tried.
    frames_.push_back({std::move(opened), std::move(names), name});
  }

  // Empties the frames, deepest first, each folder removed once empty.
  void run() {
    while (!frames_.empty()) {
      Frame& top = frames_.back();
      if (!top.names.empty()) {
        // Moved to a local first, because remove_entry may push a frame and move the others in
        // memory, after which top must not be used.
        const std::string next = std::move(top.names.back());
        top.names.pop_back();
        remove_entry(top.folder.get(), next);
        continue;
      }
      const std::string name = std::move(top.name);
      frames_.pop_back();
      const int above = frames_.empty() ? root_ : frames_.back().folder.get();
      if (::unlinkat(above, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        note(errno);
      }
    }
  }

  explicit Removal(int root) : root_(root) {}
  [[nodiscard]] int first_error() const { return first_error_; }
  void note(int error) {
    if (first_error_ == 0) {
      first_error_ = error;
    }
  }

 private:
  int root_;
  std::vector<Frame> frames_;
  int first_error_ = 0;
};

// Where the folder open as `folder` is now.
std::string current_path(int folder, const std::string& made_at) {
  std::string link = "/proc/self/fd/" + std::to_string(folder);
  std::string path(PATH_MAX, '\0');
  const ssize_t length = ::readlink(link.c_str(), path.data(), path.size());
  // A result that fills the buffer may have been cut short, so made_at is used then too.
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size() || path[0] != '/') {
    return made_at;
  }
  path.resize(static_cast<std::size_t>(length));
  return path;
}

int remove_emptied(int folder, const std::string& made_at) {
  const std::string path = current_path(folder, made_at);
  const std::size_t slash = path.rfind('/');
  // The path /tmp/ab splits into /tmp and ab, and /ab into / and ab; a path with no slash, or
  // nothing after the last one, names no entry to remove.
  if (slash == std::string::npos || slash + 1 == path.size()) {
    return EINVAL;
  }
  const std::string name = path.substr(slash + 1);
  Descriptor parent(
      ::open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat held {};
  struct stat there {};
  if (!parent || ::fstat(folder, &held) != 0 ||
      ::fstatat(parent.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? 0 : errno;
  }
  if (held.st_dev != there.st_dev || held.st_ino != there.st_ino) {
    return ENOENT;  // something else stands there now: the folder was moved on
  }
  return ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace

int remove_held_folder(int folder, const std::string& made_at) noexcept {
  try {
    Removal removal(folder);
    open_up(folder);
    std::vector<std::string> names;
    if (const int failed = list_folder(folder, &names)) {
      removal.note(failed);
    }
    for (const std::string& name : names) {
      removal.remove_entry(folder, name);
      // The stack must be empty before the next entry: run takes the frame beneath as the folder
      // above, which a sibling's frame would not be.
      removal.run();
    }
    if (const int failed = removal.first_error()) {
      return failed;
    }
    return remove_emptied(folder, made_at);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

int remove_tree_beneath(int folder, const std::string& name) noexcept {
  try {
    Removal removal(folder);
    removal.remove_entry(folder, name);
    removal.run();
    return removal.first_error();
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

}  // namespace morvath::relquin
