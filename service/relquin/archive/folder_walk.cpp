#include "relquin/archive/folder_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/descriptor.hpp"
#include "relquin/archive/archive_error.hpp"
#include "relquin/archive/confined_open.hpp"
#include "relquin/archive/confined_writer.hpp"
#include "relquin/archive/name_order.hpp"
#include "relquin/archive/path_resolution.hpp"

namespace morvath::relquin {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// O_NONBLOCK: a file swapped for a fifo must not hold the walk up.
constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// Anything at all, without reading it or following it: links, fifos,
// devices, and entries whose kind the listing did not tell.
constexpr int kAnyFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
// An entry that changes its kind more often than this while it is opened
// is given up (a user swapping it in a loop).
constexpr int kMostOpenings = 4;

struct Listed {
  std::string name;
  unsigned char type;  // the listing's d_type, a hint only
};

struct Opened {
  Descriptor descriptor;
  struct stat status {};
};

class DirectoryStream {
 public:
  explicit DirectoryStream(DIR* directory) noexcept : directory_(directory) {}
  DirectoryStream(const DirectoryStream&) = delete;
  DirectoryStream& operator=(const DirectoryStream&) = delete;
  DirectoryStream(DirectoryStream&&) = delete;
  DirectoryStream& operator=(DirectoryStream&&) = delete;
  ~DirectoryStream() { closedir(directory_); }
  [[nodiscard]] DIR* get() const noexcept { return directory_; }

 private:
  DIR* directory_;
};

// One name below `parent`, never through a link. Beneath a listed folder
// the kernel also refuses anything that would leave it, where it can.
// Empty, with errno set, when it fails.
Descriptor open_at(int parent, const std::string& name, int flags, bool beneath) {
  if (beneath && ConfinedWriter::kernel_confines()) {
    Descriptor opened;
    if (const int failed = open_beneath(parent, name, flags, &opened)) {
      errno = failed;
    }
    return opened;
  }
  return Descriptor(::openat(parent, name.c_str(), flags));
}

int flags_for_hint(unsigned char type) {
  if (type == DT_DIR) {
    return kFolderFlags;
  }
  return type == DT_REG ? kFileFlags : kAnyFlags;
}

int flags_for_mode(mode_t mode) {
  if (S_ISDIR(mode)) {
    return kFolderFlags;
  }
  return S_ISREG(mode) ? kFileFlags : kAnyFlags;
}

// A folder must be open for listing and a file for reading; anything
// else is only looked at.
bool usable(mode_t mode, int flags) {
  return (!S_ISDIR(mode) && !S_ISREG(mode)) || flags != kAnyFlags;
}

// Opens the entry as the kind the listing gave, and again as what fstat
// says it is when that was wrong (it changed in between, or the file
// system does not tell kinds in its listings).
Opened open_entry(int parent, const std::string& name, unsigned char type, bool beneath,
                  const std::string& path) {
  int flags = flags_for_hint(type);
  for (int opening = 0; opening < kMostOpenings; ++opening) {
    Opened opened;
    opened.descriptor = open_at(parent, name, flags, beneath);
    if (!opened.descriptor) {
      // A link (ELOOP), a non-folder (ENOTDIR) or a socket (ENXIO) where
      // the listing saw a folder or a file: looked at as what it is now.
      const bool other_kind = errno == ELOOP || errno == ENOTDIR || errno == ENXIO;
      if (other_kind && flags != kAnyFlags) {
        flags = kAnyFlags;
        continue;
      }
      throw FileError(errno, path);
    }
    if (::fstat(opened.descriptor.get(), &opened.status) != 0) {
      throw FileError(errno, path);
    }
    if (usable(opened.status.st_mode, flags)) {
      return opened;
    }
    flags = flags_for_mode(opened.status.st_mode);
  }
  throw FileError(EAGAIN, path, "changed while the archive was written");
}

// The names in the folder open as `folder`, read through a copy of its
// descriptor (the directory stream takes the copy over), sorted.
std::vector<Listed> sorted_entries(int folder, const std::string& path) {
  const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    throw FileError(errno, path);
  }
  DIR* directory = ::fdopendir(copy);
  if (directory == nullptr) {
    const int failed = errno;
    ::close(copy);
    throw FileError(failed, path);
  }
  DirectoryStream stream(directory);
  std::vector<Listed> entries;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      if (errno != 0) {
        throw FileError(errno, path);
      }
      break;
    }
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      entries.push_back({entry->d_name, entry->d_type});
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const Listed& a, const Listed& b) { return host_name_less(a.name, b.name); });
  return entries;
}

bool storable(mode_t mode) {
  return S_ISREG(mode) || S_ISDIR(mode) || S_ISLNK(mode) || S_ISFIFO(mode) || S_ISCHR(mode) ||
         S_ISBLK(mode);
}

void walk_entry(int parent, const std::string& entry_name, unsigned char type, bool beneath,
                const std::string& path, const std::string& name, const WalkRules& rules,
                WalkVisitor& visitor) {
  // Decided by name and listing alone, before anything is opened: what is
  // left out is never touched.
  if ((rules.excluded != nullptr && rules.excluded(name)) || type == DT_SOCK) {
    return;
  }
  const Opened opened = open_entry(parent, entry_name, type, beneath, path);
  const struct stat& status = opened.status;
  if (rules.skip_file && status.st_dev == rules.skip_device && status.st_ino == rules.skip_inode) {
    return;
  }
  if (!storable(status.st_mode)) {
    return;
  }
  visitor.visit(WalkEntry{path, name, status, opened.descriptor.get()});
  if (!S_ISDIR(status.st_mode)) {
    return;
  }
  for (const Listed& entry : sorted_entries(opened.descriptor.get(), path)) {
    walk_entry(opened.descriptor.get(), entry.name, entry.type, true, join_path(path, entry.name),
               join_path(name, entry.name), rules, visitor);
  }
}

}  // namespace

int read_opened_link(int descriptor, std::string* target) {
  return read_link_at(descriptor, "", target);
}

std::string join_path(const std::string& head, const std::string& tail) {
  if (head.empty() || head.back() == '/') {
    return head + tail;
  }
  return head + '/' + tail;
}

void walk_folder(const std::string& path, const std::string& name, const WalkRules& rules,
                 WalkVisitor& visitor) {
  // The folder itself is the operator's choice of path, links above it
  // included; only what lies beneath it is confined.
  walk_entry(AT_FDCWD, path, DT_UNKNOWN, false, path, name, rules, visitor);
}

}  // namespace morvath::relquin
