// Renaming an entry between two folders held open as descriptors, with
// renameat2(2)'s modes: never over an entry that stands at the new place,
// or the two entries exchanged in one step, so that neither place is ever
// free for someone else to take.
//
// The call is made by its system call number: glibc has a wrapper only
// from 2.28, and the wheels are built for 2.17.
#pragma once

#include <cerrno>
#include <string>

namespace morvath::relquin {

enum class RenameMode : unsigned {
  kNoReplace = 1U << 0U,  // RENAME_NOREPLACE: EEXIST when the new place is taken
  kExchange = 1U << 1U,   // RENAME_EXCHANGE: both must exist
};

// 0 or an errno value. EINVAL (or ENOSYS, before Linux 3.15) where the
// file system or the kernel has no such mode: refused_mode() says so.
// MORVATH_RELQUIN_PLAIN_RENAME set in the environment makes every call
// answer EINVAL, so the way taken on such file systems can be tried here.
int rename_between(int from_folder, const std::string& from, int to_folder, const std::string& to,
                   RenameMode mode) noexcept;

[[nodiscard]] inline bool refused_mode(int error) noexcept {
  return error == EINVAL || error == ENOSYS;
}

// kNoReplace, or where the file system refuses that mode, a plain rename
// made only after seeing the new place free (the best it allows).
int rename_without_replacing(int from_folder, const std::string& from, int to_folder,
                             const std::string& to) noexcept;

}  // namespace morvath::relquin
