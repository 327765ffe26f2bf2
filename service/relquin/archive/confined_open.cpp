#include "relquin/archive/confined_open.hpp"

#include <linux/openat2.h>
#include <unistd.h>

#include <cerrno>

#include "relquin/archive/system_calls.hpp"

namespace morvath::relquin {

int open_beneath(int root, const std::string& path, int flags, Descriptor* opened) {
  open_how how{};
  how.flags = static_cast<unsigned long long>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(kOpenat2Call, root, path.c_str(), &how, sizeof how);
  if (fd < 0) {
    return errno;
  }
  *opened = Descriptor(static_cast<int>(fd));
  return 0;
}

}  // namespace morvath::relquin
