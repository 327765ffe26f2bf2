/*
 * Makes scratch folders, files and repeatable sample data for the archive tests, and takes gzip
 * and tar files apart independently of the code under test. The readers are strict: a malformed
 * header, stray bytes after a gzip member or a missing end block fails the running test through
 * doctest's checks, so they must be called from within one. The tar reader goes block by block,
 * and attaches the records of an extended header to the member that follows it, where they
 * override the name and size of the plain header.
 */
#include "support.hpp"

#include <doctest/doctest.h>
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>

namespace archive_test {

namespace {

// remove takes files and empty folders alike, so the walk must deliver a folder's entries before
// the folder. Its non-zero result on failure ends the walk.
int remove_entry(const char* path, const struct stat* /*status*/, int /*kind*/,
                 struct FTW* /*walk*/) {
  return ::remove(path);
}

}  // namespace

ScratchFolder::ScratchFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, which is why the pattern
  // is a mutable string and holds the real name afterwards.
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/archive-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
  }
  // Tests compare resolved paths with this one, so links in it are resolved now. If realpath
  // fails, the unresolved name is kept, and free accepts the null.
  char* resolved = ::realpath(pattern.c_str(), nullptr);
  path_ = resolved != nullptr ? resolved : pattern;
  std::free(resolved);
}

ScratchFolder::~ScratchFolder() {
  // Read-only folders left by a test are opened up first.
  ::nftw(
      path_.c_str(),
      [](const char* path, const struct stat* status, int kind, struct FTW*) {
        // FTW_DNR is a folder that can't be read. The owner's bits are added to the mode it has,
        // 0555 becoming 0755, so that the second walk can list the folder and remove its entries.
        // FTW_PHYS keeps both walks from following links out of the scratch folder.
        if (kind == FTW_D || kind == FTW_DNR) {
          ::chmod(path, (status->st_mode & 07777) | 0700);
        }
        return 0;
      },
      16, FTW_PHYS);
  ::nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void write_file(const std::string& path, const std::string& data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  REQUIRE_MESSAGE(fd >= 0, path);
  // A short write fails the test as an error does; nothing is retried.
  REQUIRE(::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()));
  ::close(fd);
}

std::string read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  REQUIRE_MESSAGE(fd >= 0, path);
  std::string data;
  char buffer[65536];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
    data.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  // The loop ends on 0 at the end of the file and on -1 for an error; only the first passes.
  REQUIRE(got == 0);
  return data;
}

std::string sample_bytes(std::size_t size, std::uint32_t seed) {
  // Words from a small vocabulary with random numbers between them: about
  // the ratio of source text, with matches at every distance.
  static const char* const kWords[] = {"archive", "member ", "folder/", "name\n", "0755 ",
                                       "gzip",    " data ",  "tar\t",   "{}",     "release"};
  // The same size and seed give the same bytes on every run, as the standard fixes mt19937's
  // sequence.
  std::mt19937 random(seed);
  std::string data;
  // The last round starts at size - 1 at most and adds up to 7 characters of word and 5 digits, so
  // 16 spare bytes avoid a reallocation.
  data.reserve(size + 16);
  while (data.size() < size) {
    data += kWords[random() % 10];
    if (random() % 3 == 0) {
      data += std::to_string(random() % 100000);
    }
  }
  data.resize(size);
  return data;
}

GzipHeader read_gzip_header(const std::string& file) {
  // A 10-byte header and an 8-byte trailer are the least a member can have.
  REQUIRE(file.size() >= 18);
  REQUIRE(static_cast<unsigned char>(file[0]) == 0x1f);
  REQUIRE(static_cast<unsigned char>(file[1]) == 0x8b);
  REQUIRE(file[2] == 8);
  GzipHeader header;
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(file.at(at)); };
  header.flags = byte(3);
  header.mtime = static_cast<std::uint32_t>(byte(4)) | static_cast<std::uint32_t>(byte(5)) << 8 |
                 static_cast<std::uint32_t>(byte(6)) << 16 |
                 static_cast<std::uint32_t>(byte(7)) << 24;
  header.extra_flags = byte(8);
  header.os = byte(9);
  header.length = 10;
  // Other flags could put further fields before the name or after it, and the offsets below would
  // be wrong.
  REQUIRE_MESSAGE((header.flags & ~8U) == 0, "only FNAME is ever set");
  if ((header.flags & 8U) != 0) {
    // The name runs from byte 10 to its NUL. For "v1.2.tar" the NUL is at 18 and the header's
    // length is 19.
    const std::size_t end = file.find('\0', 10);
    REQUIRE(end != std::string::npos);
    header.has_name = true;
    header.name = file.substr(10, end - 10);
    header.length = end + 1;
  }
  return header;
}

std::string gunzip(const std::string& file) {
  z_stream stream{};
  // 16 + MAX_WBITS accepts the gzip format only and has zlib check the CRC and length in the
  // trailer.
  REQUIRE(inflateInit2(&stream, 16 + MAX_WBITS) == Z_OK);
  std::string out;
  std::string buffer(1 << 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data()));
  stream.avail_in = static_cast<uInt>(file.size());
  int status = Z_OK;
  // Input that ends early makes inflate return Z_BUF_ERROR, which ends the loop and fails the
  // check below.
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
    stream.avail_out = static_cast<uInt>(buffer.size());
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer.data(), buffer.size() - stream.avail_out);
  }
  const uInt left = stream.avail_in;
  inflateEnd(&stream);
  REQUIRE_MESSAGE(status == Z_STREAM_END, "inflate: " << status);
  REQUIRE_MESSAGE(left == 0, left << " bytes after the first gzip member");
  return out;
}

std::string TarMember::field(std::size_t offset, std::size_t width) const {
  const std::string text = block.substr(offset, width);
  // A field filled to its full width has no NUL; find then gives npos and the whole text is kept.
  return text.substr(0, text.find('\0'));
}

std::uint64_t TarMember::octal(std::size_t offset, std::size_t width) const {
  const std::string text = block.substr(offset, width);
  // width-1 octal digits, then a NUL
  REQUIRE_MESSAGE(text.back() == '\0', "field at " << offset);
  // The first character that is no octal digit must be the last one. A width of 12 thus means 11
  // digits: 00000001750 reads as 1000.
  REQUIRE_MESSAGE(text.find_first_not_of("01234567") == width - 1, "field at " << offset);
  return std::stoull(text.substr(0, width - 1), nullptr, 8);
}

std::string TarMember::name() const {
  const auto found = extended.find("path");
  // A path record wins over the header's own field, which holds only 100 bytes.
  return found != extended.end() ? found->second : field(0, 100);
}

unsigned header_checksum(const std::string& block) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < 512; ++i) {
    // The 8 bytes of the checksum field count as spaces, since the sum is made before it is filled
    // in. A block of zeros gives 8 * 32 = 256.
    sum += i >= 148 && i < 156 ? ' ' : static_cast<unsigned char>(block[i]);
  }
  return sum;
}

namespace {

std::map<std::string, std::string> read_records(const std::string& records) {
  std::map<std::string, std::string> result;
  std::size_t at = 0;
  while (at < records.size()) {
    const std::size_t space = records.find(' ', at);
    REQUIRE(space != std::string::npos);
    // The length counts the whole record, its own digits, the space and the newline included: "12
    // path=a/b\n" is 12 bytes.
    const std::size_t length = std::stoul(records.substr(at, space - at));
    REQUIRE_MESSAGE(at + length <= records.size(), "record length " << length);
    const std::string record = records.substr(space + 1, at + length - space - 1);
    REQUIRE_MESSAGE(record.back() == '\n', "record length " << length << " ends mid-record");
    const std::size_t equals = record.find('=');
    REQUIRE(equals != std::string::npos);
    // Split at the first equals sign, so a value may contain more of them. The 2 takes off that
    // sign and the newline. A repeated key keeps its last value.
    result[record.substr(0, equals)] = record.substr(equals + 1, record.size() - equals - 2);
    at += length;
  }
  return result;
}

}  // namespace

std::vector<TarMember> read_tar(const std::string& tar) {
  REQUIRE(tar.size() % 512 == 0);
  std::vector<TarMember> members;
  std::map<std::string, std::string> pending;
  std::size_t at = 0;
  while (true) {
    // Two zero blocks end the archive, so at least 1024 bytes must remain wherever a header is
    // expected.
    REQUIRE_MESSAGE(at + 1024 <= tar.size(), "no end blocks");
    TarMember member;
    member.block = tar.substr(at, 512);
    at += 512;
    if (member.block == std::string(512, '\0')) {
      REQUIRE_MESSAGE(tar.substr(at, 512) == std::string(512, '\0'), "one end block only");
      break;
    }
    CHECK(member.octal(148, 7) == header_checksum(member.block));
    CHECK(member.block[155] == ' ');
    std::uint64_t data_size = member.octal(124, 12);
    // A size record replaces the header's octal size for the member it precedes, but not for an
    // extended header, whose own size field applies.
    if (member.type() != 'x' && pending.count("size") != 0) {
      data_size = std::stoull(pending["size"]);
    }
    // Other types, such as folders and links, have no data blocks here, whatever their size says.
    if (member.type() != '0' && member.type() != 'x') {
      data_size = 0;
    }
    member.data = tar.substr(at, data_size);
    REQUIRE(member.data.size() == data_size);
    // Data is padded to whole blocks: 513 bytes advance by 1024, and 0 by nothing.
    at += (data_size + 511) / 512 * 512;
    if (member.type() == 'x') {
      pending = read_records(member.data);
      continue;
    }
    member.extended = std::move(pending);
    // A moved-from map has no guaranteed content; clearing it keeps these records from reaching
    // the next member.
    pending.clear();
    members.push_back(std::move(member));
  }
  return members;
}

}  // namespace archive_test
