// What the archive tests share: a scratch folder, whole-file reads and
// writes, gzip inflation with zlib and a reader of the tar blocks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace archive_test {

// A fresh folder below $TMPDIR (or /tmp), its path resolved, removed with
// everything in it when the object goes away.
class ScratchFolder {
 public:
  ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder();
  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void write_file(const std::string& path, const std::string& data);
std::string read_file(const std::string& path);

// Bytes that compress somewhat but not to nothing, the same for a seed.
std::string sample_bytes(std::size_t size, std::uint32_t seed);

// The fields of a gzip member's header, as read from the file.
struct GzipHeader {
  unsigned flags = 0;
  std::uint32_t mtime = 0;
  unsigned extra_flags = 0;
  unsigned os = 0;
  bool has_name = false;
  std::string name;
  std::size_t length = 0;  // header bytes, up to the deflate data
};
GzipHeader read_gzip_header(const std::string& file);

// Inflates `file` as exactly one gzip member (zlib checks its CRC and
// length); fails the test when bytes are left over or the stream is cut.
std::string gunzip(const std::string& file);

// One member read back: the ustar block as stored, the extended records
// that went before it, the data.
struct TarMember {
  std::string block;
  std::map<std::string, std::string> extended;
  std::string data;

  [[nodiscard]] std::string field(std::size_t offset, std::size_t width) const;  // up to a NUL
  [[nodiscard]] std::uint64_t octal(std::size_t offset, std::size_t width) const;
  [[nodiscard]] char type() const { return block[156]; }
  // The extended path when there is one, else the ustar name.
  [[nodiscard]] std::string name() const;
};

// Every member of a tar stream up to its end blocks; checks every header's
// checksum and every extended record's length on the way.
std::vector<TarMember> read_tar(const std::string& tar);

// The checksum of a header block as the format defines it.
unsigned header_checksum(const std::string& block);

}  // namespace archive_test
