/*
 * Copies a folder tree depth first with a stack of frames. copy_tree_beneath pushes the top
 * folder, then run takes one name at a time from the topmost frame: files and links are copied at
 * once, while a subfolder becomes a new frame that is finished before its parent goes on. A frame
 * with no names left gets its mode and times and is popped. The first failure ends the walk, with
 * its path stored through failed_at.
 */
#include "relquin/archive/tree_copy.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "common/descriptor.hpp"
#include "relquin/archive/folder_listing.hpp"

namespace morvath::relquin {

namespace {

// O_NOFOLLOW makes the open fail when the name itself is a link, so a folder replaced by a link
// after fstatat looked at it is not walked through.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kPermissionBits = 0777;
constexpr std::size_t kChunk = std::size_t{1} << 30U;

// A folder being copied: both descriptors, the names still to copy, its
// path below the top and what to set on the copy at the end.
struct Frame {
  Descriptor source;
  Descriptor copy;
  std::vector<std::string> names;
  std::string path;
  struct stat status;
};

// The top folder's path is empty, so its entry a is called a and not /a; an entry b below that is
// a/b.
std::string below(const std::string& path, const std::string& name) {
  return path.empty() ? name : path + "/" + name;
}

// Has to come after the last write into the file or folder, since writing sets the modification
// time anew. The mask drops the higher bits: 04755 is set as 0755.
int set_mode_and_times(int file, const struct stat& status) {
  const timespec times[2] = {status.st_atim, status.st_mtim};
  if (::fchmod(file, status.st_mode & kPermissionBits) != 0 || ::futimens(file, times) != 0) {
    return errno;
  }
  return 0;
}

// With a null offset sendfile moves the source's own file position, so each call goes on where the
// last one ended. A file of 2.5 GiB needs at least three calls of up to 1 GiB, and an empty one
// needs none.
int copy_data(int from, int to, off_t size) {
  off_t done = 0;
  while (done < size) {
    const ssize_t sent = ::sendfile(to, from, nullptr, kChunk);
    if (sent < 0) {
      return errno;
    }
    if (sent == 0) {
      break;  // the file shrank meanwhile: what there is, is copied
    }
    done += sent;
  }
  return 0;
}

int copy_file(int source_folder, int copy_folder, const std::string& name,
              const struct stat& status) {
  Descriptor from(::openat(source_folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!from) {
    return errno;
  }
  // O_EXCL refuses a name that already exists, with EEXIST. The copy stays at 0600 at most while
  // it is filled, and gets its real mode last.
  Descriptor to(::openat(copy_folder, name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!to) {
    return errno;
  }
  if (const int failed = copy_data(from.get(), to.get(), status.st_size)) {
    return failed;
  }
  return set_mode_and_times(to.get(), status);
}

int copy_link(int source_folder, int copy_folder, const std::string& name,
              const struct stat& status) {
  // The extra byte tells a complete target from a cut one: for st_size 3 the buffer holds 4, so a
  // result of 3 fits, while 4 means the link has grown and may be truncated.
  std::string target(static_cast<std::size_t>(status.st_size) + 1, '\0');
  const ssize_t length = ::readlinkat(source_folder, name.c_str(), target.data(), target.size());
  if (length < 0) {
    return errno;
  }
  if (static_cast<std::size_t>(length) >= target.size()) {
    return ENAMETOOLONG;  // changed since it was looked at
  }
  target.resize(static_cast<std::size_t>(length));
  if (::symlinkat(target.c_str(), copy_folder, name.c_str()) != 0) {
    return errno;
  }
  const timespec times[2] = {status.st_atim, status.st_mtim};
  return ::utimensat(copy_folder, name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

class Copy {
 public:
  explicit Copy(std::string* failed_at) : failed_at_(failed_at) {}

  // Opens source_folder/name and makes copy_folder/copy_name, pushing
  // their frame.
  int open_folder(int source_folder, const std::string& name, int copy_folder,
                  const std::string& copy_name, const std::string& path) {
    Frame frame{Descriptor(::openat(source_folder, name.c_str(), kFolderFlags)),
                Descriptor(),
                {},
                path,
                {}};
    // The status is taken before the folder is listed, because reading it may change the access
    // time that the copy is to receive.
    if (!frame.source || ::fstat(frame.source.get(), &frame.status) != 0) {
      return fail(errno, path);
    }
    if (::mkdirat(copy_folder, copy_name.c_str(), S_IRWXU) != 0) {
      return fail(errno, path);
    }
    frame.copy = Descriptor(::openat(copy_folder, copy_name.c_str(), kFolderFlags));
    if (!frame.copy) {
      return fail(errno, path);
    }
    if (const int failed = list_folder(frame.source.get(), &frame.names)) {
      return fail(failed, path);
    }
    frames_.push_back(std::move(frame));
    return 0;
  }

  int run() {
    while (!frames_.empty()) {
      Frame& top = frames_.back();
      if (top.names.empty()) {
        const int failed = set_mode_and_times(top.copy.get(), top.status);
        // Copied out because pop_back destroys the frame that top refers to.
        const std::string path = top.path;
        frames_.pop_back();
        if (failed != 0) {
          return fail(failed, path);
        }
        continue;
      }
      // Taken off the list before the entry is copied, since copy_entry may push a frame and so
      // leave top dangling.
      const std::string name = std::move(top.names.back());
      top.names.pop_back();
      if (const int failed = copy_entry(top, name)) {
        return failed;
      }
    }
    return 0;
  }

 private:
  int fail(int error, const std::string& path) {
    *failed_at_ = path;
    return error;
  }

  int copy_entry(const Frame& frame, const std::string& name) {
    const std::string path = below(frame.path, name);
    struct stat status {};
    if (::fstatat(frame.source.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(errno, path);
    }
    int failed = EOPNOTSUPP;
    if (S_ISDIR(status.st_mode)) {
      // The frame may move when pushing: copy its descriptors first.
      const int source = frame.source.get();
      const int copy = frame.copy.get();
      return open_folder(source, name, copy, name, path);
    }
    if (S_ISREG(status.st_mode)) {
      failed = copy_file(frame.source.get(), frame.copy.get(), name, status);
    } else if (S_ISLNK(status.st_mode)) {
      failed = copy_link(frame.source.get(), frame.copy.get(), name, status);
    }
    return failed == 0 ? 0 : fail(failed, path);
  }

  std::string* failed_at_;
  std::vector<Frame> frames_;
};

}  // namespace

int copy_tree_beneath(int source_folder, const std::string& source, int copy_folder,
                      const std::string& copy, std::string* failed_at) {
  Copy copying(failed_at);
  if (const int failed = copying.open_folder(source_folder, source, copy_folder, copy, "")) {
    return failed;
  }
  return copying.run();
}

}  // namespace morvath::relquin
