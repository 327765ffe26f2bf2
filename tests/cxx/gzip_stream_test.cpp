// The parallel gzip writer: whatever the number of workers and wherever the
// writes cut the data, the file is one gzip member that inflates back to
// the bytes written.
#include "relquin/archive/gzip_stream.hpp"

#include <doctest/doctest.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "relquin/archive/archive_error.hpp"
#include "support.hpp"

using archive_test::GzipHeader;
using archive_test::ScratchFolder;
using morvath::relquin::FileError;
using morvath::relquin::GzipStream;

namespace {

// The size of the chunks deflated side by side (gzip_stream.cpp).
constexpr std::size_t kChunk = std::size_t{1} << 20;
constexpr int kLevel = 5;

// `data` through a GzipStream in writes of `piece` bytes; the file's bytes.
std::string gzip(const ScratchFolder& scratch, const std::string& data, unsigned workers,
                 std::size_t piece = 7919, const std::string& stored_name = "release.tar") {
  const std::string path = scratch / "out.gz";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  REQUIRE(fd >= 0);
  {
    GzipStream stream(fd, path, stored_name, kLevel, workers);
    for (std::size_t at = 0; at < data.size(); at += piece) {
      stream.write(data.data() + at, std::min(piece, data.size() - at));
    }
    stream.finish();
  }
  ::close(fd);
  return archive_test::read_file(path);
}

std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = value << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
  }
  return value;
}

// The file with its header's time zeroed, for comparing two runs.
std::string without_time(std::string file) {
  std::fill(file.begin() + 4, file.begin() + 8, '\0');
  return file;
}

}  // namespace

TEST_CASE("data over several chunks reads back the same with one worker and with many") {
  ScratchFolder scratch;
  // Sizes around the chunk boundaries, and nothing at all.
  const std::size_t sizes[] = {0,          1,          kChunk - 1,        kChunk,
                               kChunk + 1, 2 * kChunk, 3 * kChunk + 12345};
  for (const std::size_t size : sizes) {
    CAPTURE(size);
    const std::string data = archive_test::sample_bytes(size, static_cast<std::uint32_t>(size));
    const std::string serial = gzip(scratch, data, 1);
    const std::string parallel = gzip(scratch, data, 8);
    for (const std::string* file : {&serial, &parallel}) {
      CHECK(archive_test::gunzip(*file) == data);
      // The trailer: CRC-32 and length of the whole data.
      const uLong crc =
          crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
      CHECK(le32(*file, file->size() - 8) == static_cast<std::uint32_t>(crc));
      CHECK(le32(*file, file->size() - 4) == static_cast<std::uint32_t>(size));
    }
    // The chunks are cut at the same places whatever the workers, so the
    // deflate stream is the same.
    CHECK(without_time(serial) == without_time(parallel));
  }
}

TEST_CASE("how the writes cut the data does not change the file") {
  ScratchFolder scratch;
  const std::string data = archive_test::sample_bytes(2 * kChunk + 777, 7);
  const std::string whole = without_time(gzip(scratch, data, 4, data.size()));
  for (const std::size_t piece : {std::size_t{1} << 9, kChunk - 1, kChunk + 1}) {
    CAPTURE(piece);
    CHECK(without_time(gzip(scratch, data, 4, piece)) == whole);
  }
}

TEST_CASE("matches reach across the chunk cuts as in one serial stream") {
  // A random block repeated: once deflate has seen it, the rest is matches;
  // a chunk that did not start from its predecessor's last 32 KiB would
  // store the block again.
  ScratchFolder scratch;
  const std::string block = archive_test::sample_bytes(24 * 1024, 99);
  std::string data;
  while (data.size() < 4 * kChunk) {
    data += block;
  }
  uLongf serial_size = compressBound(static_cast<uLong>(data.size()));
  std::string serial(serial_size, '\0');
  REQUIRE(compress2(reinterpret_cast<Bytef*>(serial.data()), &serial_size,
                    reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                    kLevel) == Z_OK);
  const std::string file = gzip(scratch, data, 4);
  CHECK(archive_test::gunzip(file) == data);
  CAPTURE(serial_size);
  CHECK(file.size() < serial_size + serial_size / 10 + 64);
}

TEST_CASE("the header: the stored name, the time, no extra flags, system unknown") {
  ScratchFolder scratch;
  const std::uint32_t before = static_cast<std::uint32_t>(std::time(nullptr));
  const std::string file = gzip(scratch, "data", 2, 4096, "v1.2.tar");
  const std::uint32_t after = static_cast<std::uint32_t>(std::time(nullptr));
  const GzipHeader header = archive_test::read_gzip_header(file);
  CHECK(header.flags == 8);  // FNAME alone
  CHECK(header.has_name);
  CHECK(header.name == "v1.2.tar");
  CHECK(header.mtime >= before);
  CHECK(header.mtime <= after);
  CHECK(header.extra_flags == 0);
  CHECK(header.os == 255);  // unknown, as the host's gzip writes it

  SUBCASE("a name that is not plain ASCII is left out, flag and all") {
    for (const char* name : {"", "caf\xc3\xa9.tar", "\x7f\x80.tar"}) {
      CAPTURE(name);
      const GzipHeader unnamed =
          archive_test::read_gzip_header(gzip(scratch, "data", 1, 4096, name));
      CHECK(unnamed.flags == 0);
      CHECK(unnamed.length == 10);
      CHECK(unnamed.os == 255);
    }
  }
}

TEST_CASE("a failed write is a FileError naming the file") {
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  REQUIRE(fd >= 0);
  bool thrown = false;
  try {
    GzipStream stream(fd, "the-archive", "the-archive", kLevel, 2);
    const std::string data = archive_test::sample_bytes(3 * kChunk, 5);
    stream.write(data.data(), data.size());
    stream.finish();
  } catch (const FileError& error) {
    thrown = true;
    CHECK(error.number() == ENOSPC);
    CHECK(error.path() == "the-archive");
  }
  ::close(fd);
  CHECK(thrown);
}
