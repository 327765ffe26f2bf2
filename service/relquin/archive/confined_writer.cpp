#include "relquin/archive/confined_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "relquin/archive/confined_open.hpp"

namespace morvath::relquin {

namespace {

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kHeldFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kPermissionBits = 0777;
// Folders held open until the end; an archive of more folders than that
// must not run out of descriptors.
constexpr std::size_t kMostHeldFolders = 256;

// The folder chain keeps descriptors of its deepest kChainTail levels and
// of every kChainStride-th level above them: the next member's folder is
// reached from where the two paths part, and however deep the archive, few
// descriptors stay open.
constexpr std::size_t kChainTail = 32;
constexpr std::size_t kChainStride = 32;

// O_PATH | O_NOFOLLOW opens a link itself, so O_DIRECTORY then fails with
// ENOTDIR; a link on the way is ELOOP, as openat2 reports it.
int refusal_of_non_folder(int folder, const std::string& name) {
  struct stat status {};
  if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(status.st_mode)) {
    return ELOOP;
  }
  return ENOTDIR;
}

// One component: a folder, never a link; made first when `create` is set.
// ".." is refused as openat2's RESOLVE_BENEATH refuses it, so the walk
// never climbs either.
int open_component(int folder, const std::string& name, bool create, Descriptor* opened) {
  if (name == "..") {
    return EXDEV;
  }
  int fd = ::openat(folder, name.c_str(), kFolderFlags);
  if (fd < 0 && errno == ENOENT && create) {
    if (::mkdirat(folder, name.c_str(), 0777) != 0 && errno != EEXIST) {
      return errno;
    }
    fd = ::openat(folder, name.c_str(), kFolderFlags);
  }
  if (fd < 0) {
    return errno == ENOTDIR ? refusal_of_non_folder(folder, name) : errno;
  }
  *opened = Descriptor(fd);
  return 0;
}

int walk(int root, const std::vector<std::string>& path, bool create, Descriptor* folder) {
  Descriptor current;
  for (const std::string& component : path) {
    Descriptor next;
    if (const int failed =
            open_component(current ? current.get() : root, component, create, &next)) {
      return failed;
    }
    current = std::move(next);
  }
  if (!current) {
    const int fd = ::openat(root, ".", kFolderFlags);
    if (fd < 0) {
      return errno;
    }
    current = Descriptor(fd);
  }
  *folder = std::move(current);
  return 0;
}

int set_times(int fd, MemberTimes times) {
  if (!std::isfinite(times.modified)) {
    return 0;
  }
  timespec stamp{};
  double whole = 0;
  const double fraction = std::modf(times.modified, &whole);
  stamp.tv_sec = static_cast<time_t>(whole);
  stamp.tv_nsec = static_cast<long>(fraction * 1e9);
  if (stamp.tv_nsec < 0) {
    stamp.tv_sec -= 1;
    stamp.tv_nsec += 1000000000L;
  }
  const timespec both[2] = {stamp, stamp};
  return ::futimens(fd, both) == 0 ? 0 : errno;
}

int set_attributes(int fd, mode_t mode, MemberTimes times) {
  if (::fchmod(fd, mode & kPermissionBits) != 0) {
    return errno;
  }
  return set_times(fd, times);
}

// A file or link standing where a new entry goes is unlinked, as unpacking
// replaces it; a folder stays (unlinking refuses it).
int clear_place(int parent, const std::string& last) {
  struct stat status {};
  if (::fstatat(parent, last.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? 0 : errno;
  }
  if (S_ISDIR(status.st_mode)) {
    return EISDIR;
  }
  return ::unlinkat(parent, last.c_str(), 0) == 0 ? 0 : errno;
}

}  // namespace

bool ConfinedWriter::kernel_confines() {
  static const bool available = [] {
    Descriptor probe;
    // ENOSYS on kernels before 5.6; EPERM where a system call filter
    // refuses calls it does not know.
    const int failed = open_beneath(AT_FDCWD, ".", kFolderFlags, &probe);
    return failed != ENOSYS && failed != EPERM;
  }();
  return available && std::getenv("MORVATH_RELQUIN_WALK") == nullptr;
}

int open_folder_beneath(int root, const std::vector<std::string>& path, bool create,
                        Descriptor* folder) {
  if (ConfinedWriter::kernel_confines()) {
    const int failed =
        open_beneath(root, path.empty() ? "." : joined(path, path.size()), kFolderFlags, folder);
    // A link as the last component is opened as itself (O_PATH |
    // O_NOFOLLOW), which O_DIRECTORY refuses with ENOTDIR: the walk tells
    // that link apart (ELOOP) from a file.
    if (failed != ENOTDIR && (failed != ENOENT || !create)) {
      return failed;
    }
  }
  return walk(root, path, create, folder);
}

int ConfinedWriter::open_chain(const std::vector<std::string>& path, std::size_t count, bool create,
                               int* folder) {
  std::size_t shared = 0;
  while (shared < chain_.size() && shared < count && chain_[shared].name == path[shared]) {
    ++shared;
  }
  chain_.erase(chain_.begin() + static_cast<std::ptrdiff_t>(shared), chain_.end());
  if (!chain_.empty() && !chain_.back().folder) {
    // Opened again from the nearest level still held above it.
    std::size_t held = chain_.size() - 1;
    while (held > 0 && !chain_[held - 1].folder) {
      --held;
    }
    std::vector<std::string> rest;
    for (std::size_t level = held; level < chain_.size(); ++level) {
      rest.push_back(chain_[level].name);
    }
    const int base = held == 0 ? root_ : chain_[held - 1].folder.get();
    if (const int failed = open_folder_beneath(base, rest, false, &chain_.back().folder)) {
      chain_.pop_back();
      return failed;
    }
  }
  for (std::size_t level = chain_.size(); level < count; ++level) {
    const int base = chain_.empty() ? root_ : chain_.back().folder.get();
    Descriptor next;
    if (const int failed = open_folder_beneath(base, {path[level]}, create, &next)) {
      return failed;
    }
    chain_.push_back({path[level], std::move(next)});
    if (level >= kChainTail && (level - kChainTail) % kChainStride != kChainStride - 1) {
      chain_[level - kChainTail].folder = Descriptor();
    }
  }
  *folder = chain_.empty() ? root_ : chain_.back().folder.get();
  return 0;
}

int ConfinedWriter::open_parent(const std::string& name, int* parent, std::string* last) {
  std::vector<std::string> components;
  if (!split_name(name, &components)) {
    return EXDEV;
  }
  last->clear();
  if (components.empty()) {
    *parent = root_;
    return 0;
  }
  *last = components.back();
  return open_chain(components, components.size() - 1, true, parent);
}

int ConfinedWriter::open_free_place(const std::string& name, int at_root, int* parent,
                                    std::string* last) {
  if (const int failed = open_parent(name, parent, last)) {
    return failed;
  }
  if (last->empty()) {
    return at_root;
  }
  return clear_place(*parent, *last);
}

int ConfinedWriter::make_folder(const std::string& name, mode_t mode, MemberTimes times) {
  int parent = -1;
  std::string last;
  if (const int failed = open_parent(name, &parent, &last)) {
    return failed;
  }
  if (last.empty()) {
    return 0;  // the root itself keeps its own attributes
  }
  if (::mkdirat(parent, last.c_str(), 0700) != 0) {
    if (errno != EEXIST) {
      return errno;
    }
    // A file or link standing there stays, as unpacking a folder over it
    // leaves it; its mode and time are not touched (a link is never
    // followed).
    struct stat status {};
    if (::fstatat(parent, last.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno;
    }
    if (!S_ISDIR(status.st_mode)) {
      return 0;
    }
  }
  Descriptor held;
  if (folders_.size() < kMostHeldFolders) {
    held = Descriptor(::openat(parent, last.c_str(), kHeldFolderFlags));
    if (!held) {
      return errno;
    }
  }
  folders_.push_back({name, std::move(held), mode, times});
  return 0;
}

// A folder beyond the held ones is opened again at the end through the
// folder chain, beneath the root and without following links, as every
// other path is.
int ConfinedWriter::reopen(const std::string& name, Descriptor* folder) {
  std::vector<std::string> components;
  if (!split_name(name, &components)) {
    return EXDEV;
  }
  int path = -1;
  if (const int failed = open_chain(components, components.size(), false, &path)) {
    return failed;
  }
  *folder = Descriptor(::openat(path, ".", kHeldFolderFlags));
  return *folder ? 0 : errno;
}

int ConfinedWriter::open_file(const std::string& name, Descriptor* file) {
  int parent = -1;
  std::string last;
  if (const int failed = open_free_place(name, EISDIR, &parent, &last)) {
    return failed;
  }
  const int fd =
      ::openat(parent, last.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return errno;
  }
  *file = Descriptor(fd);
  return 0;
}

int ConfinedWriter::finish_file(Descriptor file, mode_t mode, MemberTimes times) {
  const int failed = set_attributes(file.get(), mode, times);
  if (::close(file.release()) != 0 && failed == 0) {
    return errno;
  }
  return failed;
}

int ConfinedWriter::make_symbolic_link(const std::string& name, const std::string& target) {
  int parent = -1;
  std::string last;
  if (const int failed = open_free_place(name, EEXIST, &parent, &last)) {
    return failed;
  }
  return ::symlinkat(target.c_str(), parent, last.c_str()) == 0 ? 0 : errno;
}

int ConfinedWriter::make_hard_link(const std::string& name, const std::string& target) {
  std::vector<std::string> source;
  if (!split_name(target, &source)) {
    return EXDEV;
  }
  if (source.empty()) {
    return EPERM;
  }
  const std::string source_last = source.back();
  source.pop_back();
  Descriptor source_parent;
  if (const int failed = open_folder_beneath(root_, source, false, &source_parent)) {
    return failed;
  }
  struct stat status {};
  if (::fstatat(source_parent.get(), source_last.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno;
  }
  int parent = -1;
  std::string last;
  if (const int failed = open_free_place(name, EEXIST, &parent, &last)) {
    return failed;
  }
  return ::linkat(source_parent.get(), source_last.c_str(), parent, last.c_str(), 0) == 0 ? 0
                                                                                          : errno;
}

int ConfinedWriter::finish() {
  // Deepest (longest name) first, as a folder's time changes when an
  // entry inside it is touched.
  std::stable_sort(folders_.begin(), folders_.end(),
                   [](const HeldFolder& a, const HeldFolder& b) { return a.name > b.name; });
  int first_failure = 0;
  for (HeldFolder& held : folders_) {
    int failed = held.folder ? 0 : reopen(held.name, &held.folder);
    if (failed == 0) {
      failed = set_attributes(held.folder.get(), held.mode, held.times);
    }
    held.folder = Descriptor();
    if (failed != 0 && first_failure == 0) {
      first_failure = failed;
    }
  }
  folders_.clear();
  chain_.clear();
  return first_failure;
}

}  // namespace morvath::relquin
