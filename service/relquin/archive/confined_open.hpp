// The kernel's confined opening of a path below a folder descriptor, which
// the unpacking's writer and the packing's walk share.
#pragma once

#include <string>

#include "common/descriptor.hpp"

namespace morvath::relquin {

// openat2 with every link refused and nothing above `root` reachable: 0
// with *opened set, or the errno value of the failure (ENOSYS where the
// kernel lacks the call).
int open_beneath(int root, const std::string& path, int flags, Descriptor* opened);

}  // namespace morvath::relquin
