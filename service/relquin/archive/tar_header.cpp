#include "relquin/archive/tar_header.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "relquin/archive/name_order.hpp"

namespace morvath::relquin {

namespace {

constexpr std::size_t kNameField = 100;
constexpr std::size_t kAccountField = 32;

// Field offsets of the ustar header block.
enum Offset : std::size_t {
  kName = 0,
  kMode = 100,
  kUid = 108,
  kGid = 116,
  kSize = 124,
  kMtime = 136,
  kChecksum = 148,
  kType = 156,
  kLinkName = 157,
  kMagic = 257,
  kUserName = 265,
  kGroupName = 297,
  kDeviceMajor = 329,
  kDeviceMinor = 337,
};

using Block = std::array<char, kTarBlock>;

bool is_ascii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Text into a fixed field, cut to its width, NUL-padded; a character that
// is not ASCII is shown as one "?", as is a byte that is not UTF-8 (as the
// host encodes the decoded name; the exact text is in the extended header).
void put_text(Block& block, std::size_t offset, std::size_t width, const std::string& text) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < width && at < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[at]);
    block[offset + i] = c < 0x80 ? static_cast<char>(c) : '?';
    at += std::max<std::size_t>(utf8_sequence_length(text, at), 1);
  }
}

// An octal number in a field of `width` bytes: width-1 digits and a NUL.
void put_octal(Block& block, std::size_t offset, std::size_t width, std::uint64_t value) {
  std::array<char, 24> digits{};
  std::snprintf(digits.data(), digits.size(), "%0*llo", static_cast<int>(width - 1),
                static_cast<unsigned long long>(value));
  std::memcpy(&block[offset], digits.data(), width - 1);
  block[offset + width - 1] = '\0';
}

bool fits_octal(std::uint64_t value, std::size_t width) {
  return value < (std::uint64_t{1} << (3 * (width - 1)));
}

void put_checksum(Block& block) {
  std::memset(&block[kChecksum], ' ', 8);
  unsigned sum = 0;
  for (char c : block) {
    sum += static_cast<unsigned char>(c);
  }
  std::array<char, 8> digits{};
  std::snprintf(digits.data(), digits.size(), "%06o", sum);
  std::memcpy(&block[kChecksum], digits.data(), 7);  // six digits, a NUL, the space stays
}

Block ustar_block(const std::string& name, char type, std::uint64_t mode, std::uint64_t uid,
                  std::uint64_t gid, std::uint64_t size, std::uint64_t mtime) {
  Block block{};
  put_text(block, kName, kNameField, name);
  put_octal(block, kMode, 8, mode);
  put_octal(block, kUid, 8, uid);
  put_octal(block, kGid, 8, gid);
  put_octal(block, kSize, 12, size);
  put_octal(block, kMtime, 12, mtime);
  block[kType] = type;
  std::memcpy(&block[kMagic],
              "ustar\0"
              "00",
              8);
  return block;
}

// "<length> <keyword>=<value>\n", the length counting the whole record.
void append_record(std::string& records, const char* keyword, const std::string& value) {
  const std::size_t body = std::strlen(keyword) + value.size() + 3;
  std::size_t length = body;
  while (true) {
    const std::size_t next = body + std::to_string(length).size();
    if (next == length) {
      break;
    }
    length = next;
  }
  records += std::to_string(length);
  records += ' ';
  records += keyword;
  records += '=';
  records += value;
  records += '\n';
}

void append_block(std::string& out, const Block& block) { out.append(block.data(), block.size()); }

std::string seconds_text(std::int64_t seconds, long nanoseconds) {
  std::array<char, 48> text{};
  if (seconds < 0 && nanoseconds != 0) {
    // -1.25 s is stored as seconds -2 plus 750000000 ns.
    std::snprintf(text.data(), text.size(), "-%lld.%09ld", static_cast<long long>(-(seconds + 1)),
                  1000000000L - nanoseconds);
  } else {
    std::snprintf(text.data(), text.size(), "%lld.%09ld", static_cast<long long>(seconds),
                  nanoseconds);
  }
  std::string result = text.data();
  while (result.back() == '0') {
    result.pop_back();
  }
  if (result.back() == '.') {
    result += '0';
  }
  return result;
}

// The modification time the ustar field holds: rounded to whole seconds,
// halves to even, as the host rounds a float time.
std::int64_t rounded_seconds(std::int64_t seconds, long nanoseconds) {
  constexpr long kHalf = 500000000L;
  if (nanoseconds > kHalf || (nanoseconds == kHalf && (seconds % 2) != 0)) {
    return seconds + 1;
  }
  return seconds;
}

}  // namespace

void append_header(const MemberHeader& member, std::string& out) {
  std::string name = member.name;
  if (member.type == MemberType::kDirectory) {
    name += '/';
  }
  // Extended records, in the order the host's tarfile writes them.
  std::vector<std::pair<const char*, std::string>> extended;
  struct Text {
    const char* keyword;
    const std::string& value;
    std::size_t width;  // of its header field
  };
  const Text texts[] = {
      {"path", name, kNameField},
      {"linkpath", member.link_target, kNameField},
      {"uname", member.user_name, kAccountField},
      {"gname", member.group_name, kAccountField},
  };
  for (const Text& text : texts) {
    if (!is_ascii(text.value) || text.value.size() > text.width) {
      extended.emplace_back(text.keyword, text.value);
    }
  }
  std::uint64_t uid = member.uid;
  std::uint64_t gid = member.gid;
  std::uint64_t size = member.size;
  if (!fits_octal(uid, 8)) {
    extended.emplace_back("uid", std::to_string(uid));
    uid = 0;
  }
  if (!fits_octal(gid, 8)) {
    extended.emplace_back("gid", std::to_string(gid));
    gid = 0;
  }
  if (!fits_octal(size, 12)) {
    extended.emplace_back("size", std::to_string(size));
    size = 0;
  }
  const std::int64_t whole = rounded_seconds(member.mtime_seconds, member.mtime_nanoseconds);
  const bool fits = whole >= 0 && fits_octal(static_cast<std::uint64_t>(whole), 12);
  const std::uint64_t mtime = fits ? static_cast<std::uint64_t>(whole) : 0;
  if (!fits || member.mtime_nanoseconds != 0) {
    extended.emplace_back("mtime", seconds_text(member.mtime_seconds, member.mtime_nanoseconds));
  }

  if (!extended.empty()) {
    std::string records;
    for (const auto& [keyword, value] : extended) {
      if (!is_valid_utf8(value)) {
        // Raw file system bytes: the reader decodes them as it decodes names.
        records = "21 hdrcharset=BINARY\n";
        break;
      }
    }
    for (const auto& [keyword, value] : extended) {
      append_record(records, keyword, value);
    }
    Block header = ustar_block("././@PaxHeader", 'x', 0, 0, 0, records.size(), 0);
    put_checksum(header);
    append_block(out, header);
    out += records;
    out.append((kTarBlock - records.size() % kTarBlock) % kTarBlock, '\0');
  }

  Block block =
      ustar_block(name, static_cast<char>(member.type), member.mode & 07777, uid, gid, size, mtime);
  put_text(block, kLinkName, kNameField, member.link_target);
  put_text(block, kUserName, kAccountField, member.user_name);
  put_text(block, kGroupName, kAccountField, member.group_name);
  if (member.type == MemberType::kCharacterDevice || member.type == MemberType::kBlockDevice) {
    put_octal(block, kDeviceMajor, 8, member.device_major);
    put_octal(block, kDeviceMinor, 8, member.device_minor);
  }
  put_checksum(block);
  append_block(out, block);
}

}  // namespace morvath::relquin
