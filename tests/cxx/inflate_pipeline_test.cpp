// The inflating reader: the bytes come out as zlib inflates them, member
// after member, whatever the slots' size; a fault comes after every byte
// before it; the ring bounds memory whatever the stream's length; stopping
// never waits for a reader that stopped reading.
#include "relquin/archive/inflate_pipeline.hpp"

#include <doctest/doctest.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <string>

#include "support.hpp"

using archive_test::ScratchFolder;
using morvath::relquin::InflatePipeline;
using morvath::relquin::StreamFault;
using Kind = StreamFault::Kind;

namespace {

// One gzip member of `data`, as gzip writes it.
std::string gzip_member(const std::string& data, int level = 6) {
  // Adding 16 to MAX_WBITS makes zlib wrap the data in a gzip header and trailer. deflateBound
  // gives room for the worst case, so the one deflate call with Z_FINISH below must reach
  // Z_STREAM_END. With less room it could stop at Z_OK.
  z_stream stream{};
  REQUIRE(deflateInit2(&stream, level, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK);
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  REQUIRE(deflate(&stream, Z_FINISH) == Z_STREAM_END);
  // Cuts the unused part of the worst-case buffer. Any byte left behind the trailer would be read
  // as part of the file.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A gzip member of `size` zero bytes, made without ever holding them all.
std::string gzip_zeros(std::size_t size) {
  z_stream stream{};
  REQUIRE(deflateInit2(&stream, 9, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK);
  // One block of zeros serves as the input of every round: deflate only reads it, so pointing
  // next_in back at its start is enough.
  std::string zeros(std::size_t{1} << 20, '\0');
  std::string out;
  std::string buffer(std::size_t{1} << 16, '\0');
  // The only way out is Z_STREAM_END. A size of 0 still runs one round, with no input and
  // Z_FINISH, and yields a valid empty member.
  for (std::size_t left = size;;) {
    const std::size_t step = std::min(left, zeros.size());
    left -= step;
    stream.next_in = reinterpret_cast<Bytef*>(zeros.data());
    stream.avail_in = static_cast<uInt>(step);
    // The round that takes the last bytes also finishes the stream. For 256 MiB that is round 256,
    // the first to bring left to 0.
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int status = Z_OK;
    // A completely filled buffer may mean that deflate holds more output, so it is called again
    // until it leaves room. Only then has it taken all the input, and next_in may be reset.
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
      stream.avail_out = static_cast<uInt>(buffer.size());
      status = deflate(&stream, flush);
      out.append(buffer.data(), buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0);
    if (status == Z_STREAM_END) {
      break;
    }
  }
  deflateEnd(&stream);
  return out;
}

// What a run ended with: either end is set or fault is filled in. If neither happened, the reader
// ran out of waits.
struct Outcome {
  std::string bytes;
  StreamFault fault;
  bool end = false;
};

// Everything the pipeline gives for the file holding `file`, taken in
// pieces of at most `take` bytes.
Outcome read_all(const ScratchFolder& scratch, const std::string& file, std::size_t slot_bytes,
                 std::size_t slots, std::size_t take = 1000) {
  const std::string path = scratch / "in.gz";
  archive_test::write_file(path, file);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  REQUIRE(fd >= 0);
  Outcome outcome;
  {
    InflatePipeline pipeline(fd, slot_bytes, slots);
    // Only timed-out calls count, over the whole run and not in a row. A pipeline that hangs thus
    // ends the loop after 30 waits of a second each, and the caller's checks fail instead of the
    // test blocking.
    for (int waits = 0; waits < 30;) {
      InflatePipeline::Piece piece;
      if (!pipeline.next(&piece, std::chrono::milliseconds(1000))) {
        ++waits;
        continue;
      }
      if (piece.fault != nullptr) {
        // Copied by value, since the pipeline is destroyed before the caller looks at the outcome.
        outcome.fault = *piece.fault;
        break;
      }
      if (piece.end) {
        outcome.end = true;
        break;
      }
      // Taking less than the piece holds checks that the rest is offered again. With slots of 4096
      // bytes and take at 1000, a full slot needs five calls to next.
      const std::size_t step = std::min(take, piece.size);
      outcome.bytes.append(reinterpret_cast<const char*>(piece.data), step);
      pipeline.consume(step);
    }
  }
  ::close(fd);
  return outcome;
}

// The process's peak resident memory in KiB, or -1 if the status file has no such line. substr(6)
// drops the label; stol skips the blanks before the number and stops at the unit after it.
long high_water_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      return std::stol(line.substr(6));
    }
  }
  return -1;
}

}  // namespace

TEST_CASE("the stream comes out whole, member after member, whatever the slots") {
  const ScratchFolder scratch;
  const std::string first = archive_test::sample_bytes(300'000, 1);
  const std::string second = archive_test::sample_bytes(70'001, 2);
  // Zero bytes between and after the members must be skipped as padding, and the empty member must
  // add nothing, so exactly first + second is expected.
  const std::string file = gzip_member(first) + std::string(3, '\0') + gzip_member(second, 1) +
                           gzip_member("") + std::string(600, '\0');
  for (const std::size_t slot_bytes : {std::size_t{100}, std::size_t{4096}, std::size_t{1} << 18}) {
    for (const std::size_t slots : {std::size_t{1}, std::size_t{3}}) {
      CAPTURE(slot_bytes);
      CAPTURE(slots);
      const Outcome outcome = read_all(scratch, file, slot_bytes, slots, 777);
      CHECK(outcome.end);
      CHECK(outcome.fault.kind == Kind::kNone);
      CHECK(outcome.bytes == first + second);
    }
  }
}

TEST_CASE("a fault comes after every byte before it") {
  const ScratchFolder scratch;
  const std::string data = archive_test::sample_bytes(200'000, 3);
  const std::string good = gzip_member(data);
  std::string bad_crc = good;
  // The last 8 bytes are the CRC-32 and then the length, both little-endian. size - 6 therefore
  // falls in the CRC, and size - 2 below in the length, where flipping the bit changes the stored
  // value by 65536. The deflated data stays intact in both cases.
  bad_crc[bad_crc.size() - 6] = static_cast<char>(bad_crc[bad_crc.size() - 6] ^ 0x40);
  std::string bad_length = good;
  bad_length[bad_length.size() - 2] = static_cast<char>(bad_length[bad_length.size() - 2] ^ 1);
  std::string other_method = good;
  // Byte 2 of the header is the compression method; deflate is 8.
  other_method[2] = 7;
  struct Case {
    const char* what;
    std::string file;
    Kind kind;
    bool all_data;  // every byte of `data` comes before the fault
  };
  const Case cases[] = {
      {"cut in the data", good.substr(0, good.size() / 2), Kind::kTruncated, false},
      {"cut in the trailer", good.substr(0, good.size() - 3), Kind::kTruncated, true},
      {"cut in the header", good.substr(0, 5), Kind::kTruncated, false},
      {"check value", bad_crc, Kind::kCheckValue, true},
      {"length", bad_length, Kind::kLength, true},
      {"garbage after the member", good + "xy", Kind::kNotGzip, true},
      {"not gzip", data, Kind::kNotGzip, false},
      {"other method", other_method, Kind::kUnknownMethod, false},
  };
  for (const Case& each : cases) {
    CAPTURE(each.what);
    const Outcome outcome = read_all(scratch, each.file, 4096, 2);
    CHECK_FALSE(outcome.end);
    CHECK(outcome.fault.kind == each.kind);
    // Whatever came out must be a prefix of data, even when nothing did. Together with this, equal
    // sizes in the next check mean that all of data arrived.
    CHECK(data.compare(0, outcome.bytes.size(), outcome.bytes) == 0);
    CHECK((outcome.bytes.size() == data.size()) == each.all_data);
  }
  const Outcome crc = read_all(scratch, bad_crc, 4096, 2);
  CHECK(crc.fault.computed == static_cast<std::uint32_t>(crc32(
                                  0, reinterpret_cast<const Bytef*>(data.data()), data.size())));
  CHECK(crc.fault.stored != crc.fault.computed);
  const Outcome garbage = read_all(scratch, good + "xy", 4096, 2);
  // The fault carries the bytes that stood where the next member's header should have begun.
  CHECK(std::string(garbage.fault.found.begin(), garbage.fault.found.end()) == "xy");
}

TEST_CASE("damaged data is zlib's own fault, with its message") {
  const ScratchFolder scratch;
  std::string file = gzip_member(archive_test::sample_bytes(100'000, 4));
  // gzip_member stores no name, so its header is 10 bytes and this is the first deflated byte. Its
  // low three bits are the final-block flag and the two-bit block type; all ones gives type 3.
  file[10] = static_cast<char>(0xff);  // the first block's header: a reserved type
  const Outcome outcome = read_all(scratch, file, 4096, 2);
  CHECK(outcome.fault.kind == Kind::kInflate);
  CHECK(outcome.fault.code == Z_DATA_ERROR);
  REQUIRE(outcome.fault.message != nullptr);
  CHECK(std::string(outcome.fault.message) == "invalid block type");
}

TEST_CASE("memory stays the ring's whatever the stream's length") {
  const ScratchFolder scratch;
  constexpr std::uint64_t kSize = std::uint64_t{256} << 20;
  const std::string file = gzip_zeros(kSize);  // a quarter of a megabyte
  // The peak never falls, so it is read after the file was built: what gzip_zeros needed is
  // already in it, and the difference below shows only growth during the reading.
  const long before = high_water_kib();
  const std::string path = scratch / "zeros.gz";
  archive_test::write_file(path, file);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  REQUIRE(fd >= 0);
  std::uint64_t total = 0;
  bool end = false;
  {
    InflatePipeline pipeline(fd);
    while (!end) {
      InflatePipeline::Piece piece;
      if (pipeline.next(&piece, std::chrono::milliseconds(1000))) {
        REQUIRE(piece.fault == nullptr);
        end = piece.end;
        total += piece.size;
        pipeline.consume(piece.size);
      }
    }
    CHECK(pipeline.ring_bytes() <= (std::size_t{8} << 20));
  }
  ::close(fd);
  CHECK(total == kSize);
  // Up to 24 MiB of growth is allowed for the ring and everything around it. Holding the inflated
  // 256 MiB would go far past that.
  CHECK(high_water_kib() - before < 24 * 1024);
}

TEST_CASE("stopping never waits for a reader that stopped reading") {
  const ScratchFolder scratch;
  const std::string path = scratch / "in.gz";
  archive_test::write_file(path, gzip_member(archive_test::sample_bytes(1'000'000, 5)));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  REQUIRE(fd >= 0);
  for (const int pieces : {0, 1, 5}) {
    // The rounds share one descriptor, and the pipeline before has moved its offset.
    REQUIRE(::lseek(fd, 0, SEEK_SET) == 0);
    InflatePipeline pipeline(fd, 4096, 2);  // the inflater soon waits for room
    for (int taken = 0; taken < pieces; ++taken) {
      InflatePipeline::Piece piece;
      REQUIRE(pipeline.next(&piece, std::chrono::milliseconds(5000)));
      pipeline.consume(piece.size);
    }
    // The second call checks that stopping a stopped pipeline returns too. With pieces at 0, the
    // stop comes before anything was read.
    pipeline.stop();
    pipeline.stop();
  }
  ::close(fd);
}
