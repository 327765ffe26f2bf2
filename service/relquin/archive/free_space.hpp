// The room every write of an unpacked member or a downloaded archive leaves
// on the file system that receives it, so that a bomb (a sparse member
// declaring a terabyte, a small gzip stream of a huge body) stops with an
// ordinary error instead of filling the disk for everyone else.
//
// The reserve is 5 % of the file system's size or 256 MiB, whichever is
// smaller; a write goes ahead only while the space free to the caller
// stays at or above it once the write is done. A file system that reports
// no size at all (f_blocks 0) has no reserve.
#pragma once

#include <cstdint>

namespace morvath::relquin {

// The reserve of a file system of `size_bytes`.
std::uint64_t free_space_reserve(std::uint64_t size_bytes);

// 0 when `more_bytes` can be written to the file open as `fd` and leave the
// reserve free; ENOSPC when not, with *reserve set to the reserve; the
// errno value of a failed fstatvfs(2) otherwise.
int check_free_space(int fd, std::uint64_t more_bytes, std::uint64_t* reserve);

}  // namespace morvath::relquin
