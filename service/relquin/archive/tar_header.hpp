// Tar member headers in the POSIX.1-2001 (pax) dialect.
//
// Each member gets a plain ustar header; when a field does not fit it (a
// name or link target over 100 bytes, a text that is not ASCII, a number out
// of range, a modification time with a fraction of a second) an extended
// header carrying the exact value goes first, as the host's tarfile writes
// them, so that its reader gives back the same names, times and sizes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace morvath::relquin {

inline constexpr std::size_t kTarBlock = 512;

// Member types, by their ustar type flag.
enum class MemberType : char {
  kRegular = '0',
  kHardLink = '1',
  kSymbolicLink = '2',
  kCharacterDevice = '3',
  kBlockDevice = '4',
  kDirectory = '5',
  kFifo = '6',
};

// One member as stored; texts are the file system's bytes.
struct MemberHeader {
  std::string name;  // without the trailing "/" of a directory
  MemberType type = MemberType::kRegular;
  mode_t mode = 0;  // permission bits only are stored
  std::uint64_t uid = 0;
  std::uint64_t gid = 0;
  std::uint64_t size = 0;  // data bytes that follow, regular files only
  std::int64_t mtime_seconds = 0;
  long mtime_nanoseconds = 0;
  std::string link_target;  // hard link: the earlier member's name
  std::string user_name;
  std::string group_name;
  unsigned device_major = 0;
  unsigned device_minor = 0;
};

// Appends the header blocks of `member` (extended header first when one is
// needed) to `out`; always a whole number of 512-byte blocks.
void append_header(const MemberHeader& member, std::string& out);

}  // namespace morvath::relquin
