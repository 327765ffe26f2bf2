// The numbers of the directly made system calls where the C library names
// none (glibc 2.31 has no SYS_openat2): its SYS_ names are taken away before
// the header is read, and the kernel's own numbers must come through, the
// same as the ones this C library names.
#include <sys/syscall.h>

namespace {
constexpr long kLibraryOpenat2 = SYS_openat2;
constexpr long kLibraryRenameat2 = SYS_renameat2;
}  // namespace

#undef SYS_openat2
#undef SYS_renameat2

#include <doctest/doctest.h>

#include "relquin/archive/system_calls.hpp"

TEST_CASE("the kernel's numbers serve where the C library names no call") {
  CHECK(morvath::relquin::kOpenat2Call == kLibraryOpenat2);
  CHECK(morvath::relquin::kRenameat2Call == kLibraryRenameat2);
}
