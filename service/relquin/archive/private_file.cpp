#include "relquin/archive/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace morvath::relquin {

namespace {

constexpr mode_t kOwnerOnly = 0600;

// 0 when nothing of the caller's own is left at the path (what is left is
// the creation's to refuse), -1 with errno set.
int clear_own_leftover(const char* path) {
  struct stat status {};
  if (lstat(path, &status) != 0) {
    return errno == ENOENT ? 0 : -1;
  }
  if (S_ISLNK(status.st_mode)) {
    errno = ELOOP;
    return -1;
  }
  if (!S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
    return 0;
  }
  return unlink(path) == 0 || errno == ENOENT ? 0 : -1;
}

}  // namespace

int create_private_file(const char* path) {
  if (clear_own_leftover(path) < 0) {
    return -1;
  }
  int fd = -1;
  do {
    fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerOnly);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace morvath::relquin
