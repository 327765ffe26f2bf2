// The free-space reserve (archive/free_space.hpp) as the host sees it: a
// write it refuses raises OSError with errno ENOSPC, naming the file and
// the reserve, as a full disk would, but before the disk is full.
#pragma once

#include <cstdint>

#include "common/object.hpp"

namespace morvath::relquin {

// 0 when `more_bytes` may be written to `fd`; -1 with OSError set (ENOSPC
// for the reserve, with `filename`) otherwise.
int keep_space_reserve(int fd, std::uint64_t more_bytes, Handle filename);

}  // namespace morvath::relquin
