#include "relquin/archive/confined_open.hpp"

#include <linux/openat2.h>
#include <unistd.h>

#include <cerrno>

#include "relquin/archive/system_calls.hpp"

namespace morvath::relquin {

namespace {

// The kernel gives up on a ".." beneath `root` with EAGAIN when a rename
// or mount anywhere in the system meets its check, and asks for the call
// again: so many tries that only an endless stream of renames outlasts
// them.
constexpr int kRaceTries = 64;

}  // namespace

int open_beneath(int root, const std::string& path, int flags, Descriptor* opened) {
  open_how how{};
  how.flags = static_cast<unsigned long long>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 1;; ++attempt) {
    const long fd = ::syscall(kOpenat2Call, root, path.c_str(), &how, sizeof how);
    if (fd >= 0) {
      *opened = Descriptor(static_cast<int>(fd));
      return 0;
    }
    if (errno != EAGAIN || attempt == kRaceTries) {
      return errno;
    }
  }
}

}  // namespace morvath::relquin
