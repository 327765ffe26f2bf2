/*
 * Hands the mode to the kernel as its flag bits and returns errno as a value; the non-replacing
 * rename adds a check followed by a plain rename when the mode is refused.
 */
#include "relquin/archive/entry_rename.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#ifndef __NR_renameat2
#define __NR_renameat2 316  // x86_64, the one supported processor
#endif

namespace morvath::relquin {

int rename_between(int from_folder, const std::string& from, int to_folder, const std::string& to,
                   RenameMode mode) noexcept {
  const long done = ::syscall(__NR_renameat2, from_folder, from.c_str(), to_folder, to.c_str(),
                              static_cast<unsigned>(mode));
  return done == 0 ? 0 : errno;
}

int rename_without_replacing(int from_folder, const std::string& from, int to_folder,
                             const std::string& to) noexcept {
  const int failed = rename_between(from_folder, from, to_folder, to, RenameMode::kNoReplace);
  // Success and ordinary failures such as EEXIST end here; only EINVAL and ENOSYS go on.
  if (!refused_mode(failed)) {
    return failed;
  }
  struct stat status {};
  // Links are not followed, so even a dangling link counts as a taken place.
  if (::fstatat(to_folder, to.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    return EEXIST;
  }
  // Only ENOENT shows the place to be free; after another error nothing is renamed.
  if (errno != ENOENT) {
    return errno;
  }
  return ::renameat(from_folder, from.c_str(), to_folder, to.c_str()) == 0 ? 0 : errno;
}

}  // namespace morvath::relquin
