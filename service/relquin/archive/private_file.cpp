#include "relquin/archive/private_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/descriptor.hpp"

namespace morvath::relquin {

namespace {

constexpr mode_t kOwnerOnly = 0600;
// Two runs creating the same path at the same moment can each take the
// other's new file for a leftover; one of them wins within a few rounds.
constexpr int kMostRounds = 8;

// An exclusive lock taken at once: 0, or -1 with errno (EWOULDBLOCK while
// another descriptor holds it).
int lock_now(int fd) {
  int locked = -1;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked < 0 && errno == EINTR);
  return locked;
}

// Whether `path` names the file open as `fd` (and not one put there since).
bool names_file(const char* path, int fd) {
  struct stat at_path {};
  struct stat opened {};
  return ::lstat(path, &at_path) == 0 && ::fstat(fd, &opened) == 0 &&
         at_path.st_dev == opened.st_dev && at_path.st_ino == opened.st_ino;
}

// -1 with errno set to `number`, after `opened` is closed (closing may
// change errno).
int fail_with(int number, Descriptor* opened) {
  *opened = Descriptor();
  errno = number;
  return -1;
}

// Removes the caller's leftover open as `leftover`, once no run holds it:
// the lock is held until the removal is done, so no run takes the file up
// in between, and a file that took its place meanwhile stays.
int remove_unheld(const char* path, Descriptor leftover) {
  if (lock_now(leftover.get()) != 0) {
    return errno == EWOULDBLOCK ? 0 : fail_with(errno, &leftover);
  }
  if (!names_file(path, leftover.get())) {
    return 0;
  }
  if (::unlink(path) != 0 && errno != ENOENT) {
    return fail_with(errno, &leftover);
  }
  return 0;
}

// 0 when nothing of the caller's own that no run holds is left at the
// path (what is left is the creation's to refuse), -1 with errno set.
int clear_own_leftover(const char* path) {
  struct stat status {};
  if (::lstat(path, &status) != 0) {
    return errno == ENOENT ? 0 : -1;
  }
  if (S_ISLNK(status.st_mode)) {
    errno = ELOOP;
    return -1;
  }
  if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
    return 0;
  }
  Descriptor leftover(::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (leftover) {
    return remove_unheld(path, std::move(leftover));
  }
  // Every run's file can be read by its owner: one that cannot be is no
  // run's. One gone meanwhile leaves the place free; one replaced by a
  // link is refused (ELOOP).
  if (errno == EACCES) {
    return ::unlink(path) == 0 || errno == ENOENT ? 0 : -1;
  }
  return errno == ENOENT ? 0 : -1;
}

}  // namespace

int create_private_file(const char* path) {
  for (int round = 0; round < kMostRounds; ++round) {
    if (clear_own_leftover(path) < 0) {
      return -1;
    }
    int fd = -1;
    do {
      fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerOnly);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      return -1;
    }
    Descriptor created(fd);
    // Until it is locked, another run may take the new file for a leftover
    // and remove it: then it is made again.
    if (lock_now(fd) == 0) {
      if (names_file(path, fd)) {
        return created.release();
      }
    } else if (errno != EWOULDBLOCK) {
      return fail_with(errno, &created);
    }
  }
  errno = EEXIST;
  return -1;
}

}  // namespace morvath::relquin
