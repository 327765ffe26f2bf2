// The numbers of the system calls made directly, without a C library
// wrapper: openat2 (the confined opening) and renameat2 (the swap).
//
// A C library older than a call names no SYS_ constant for it (glibc 2.31
// has none for openat2), while the kernel's headers it includes already
// carry the number as __NR_; either one serves.
#pragma once

#include <sys/syscall.h>

namespace morvath::relquin {

#ifdef SYS_openat2
constexpr long kOpenat2Call = SYS_openat2;
#else
constexpr long kOpenat2Call = __NR_openat2;
#endif

#ifdef SYS_renameat2
constexpr long kRenameat2Call = SYS_renameat2;
#else
constexpr long kRenameat2Call = __NR_renameat2;
#endif

}  // namespace morvath::relquin
