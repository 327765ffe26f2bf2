// The free-space reserve every unpacked member and unsized download keeps.
#include "relquin/archive/free_space.hpp"

#include <doctest/doctest.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "common/descriptor.hpp"
#include "support.hpp"

using archive_test::ScratchFolder;
using morvath::Descriptor;
using morvath::relquin::check_free_space;
using morvath::relquin::free_space_reserve;

namespace {

constexpr std::uint64_t kMebibyte = std::uint64_t{1} << 20;

}  // namespace

TEST_CASE("the reserve is 5 % of the file system or 256 MiB, the smaller") {
  CHECK(free_space_reserve(0) == 0);
  CHECK(free_space_reserve(100 * kMebibyte) == 5 * kMebibyte);
  // 5 % of 5120 MiB is exactly 256 MiB, the point where the two limits meet; 5100 MiB stays just
  // below it with 255.
  CHECK(free_space_reserve(5120 * kMebibyte) == 256 * kMebibyte);
  CHECK(free_space_reserve(5100 * kMebibyte) == 255 * kMebibyte);
  CHECK(free_space_reserve(std::uint64_t{1} << 50) == 256 * kMebibyte);
}

TEST_CASE("a write is let through only while it leaves the reserve free") {
  const ScratchFolder scratch;
  const Descriptor file(::open((scratch / "f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  REQUIRE(file);
  struct statvfs status {};
  REQUIRE(::fstatvfs(file.get(), &status) == 0);
  // statvfs counts blocks in f_frsize units, with f_bsize as the fallback when that is zero.
  // f_bavail leaves out blocks kept for privileged users.
  const std::uint64_t unit = status.f_frsize != 0 ? status.f_frsize : status.f_bsize;
  const std::uint64_t available = static_cast<std::uint64_t>(status.f_bavail) * unit;
  const std::uint64_t expected =
      free_space_reserve(static_cast<std::uint64_t>(status.f_blocks) * unit);
  std::uint64_t reserve = 0;
  // Writing one byte leaves available - 1, which covers the reserve exactly when available is
  // greater than expected.
  CHECK(check_free_space(file.get(), 1, &reserve) == (available > expected ? 0 : ENOSPC));
  CHECK(check_free_space(file.get(), available, &reserve) == ENOSPC);
  CHECK(reserve == expected);
  // Adding the reserve to this size would wrap around to a small number, so the refusal shows that
  // the comparison survives overflow.
  CHECK(check_free_space(file.get(), UINT64_MAX, &reserve) == ENOSPC);
  CHECK(check_free_space(-1, 1, &reserve) == EBADF);
}
