/*
 * Measures a file system through an open descriptor and tells whether a write of a given size
 * would cut into its reserve.
 */
#include "relquin/archive/free_space.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>

namespace morvath::relquin {

namespace {

constexpr std::uint64_t kMostReserve = std::uint64_t{256} << 20;
// 5 %: one twentieth.
constexpr std::uint64_t kReserveShare = 20;

}  // namespace

std::uint64_t free_space_reserve(std::uint64_t size_bytes) {
  return std::min(size_bytes / kReserveShare, kMostReserve);
}

int check_free_space(int fd, std::uint64_t more_bytes, std::uint64_t* reserve) {
  struct statvfs status {};
  if (::fstatvfs(fd, &status) != 0) {
    return errno;
  }
  const std::uint64_t unit = status.f_frsize != 0 ? status.f_frsize : status.f_bsize;
  const std::uint64_t size = static_cast<std::uint64_t>(status.f_blocks) * unit;
  if (size == 0) {
    return 0;
  }
  *reserve = free_space_reserve(size);
  const std::uint64_t available = static_cast<std::uint64_t>(status.f_bavail) * unit;
  // Comparing first keeps the unsigned subtraction from wrapping. On a 10 GiB file system the
  // reserve is 256 MiB, so with 300 MiB available 44 MiB more may be written.
  return available >= more_bytes && available - more_bytes >= *reserve ? 0 : ENOSPC;
}

}  // namespace morvath::relquin
