// Tar member headers: the ustar fields as readers check them, and the
// extended header that carries what does not fit, as the host's tarfile
// writes it.
#include "relquin/archive/tar_header.hpp"

#include <doctest/doctest.h>

#include <string>
#include <vector>

#include "support.hpp"

using archive_test::TarMember;
using morvath::relquin::append_header;
using morvath::relquin::MemberHeader;
using morvath::relquin::MemberType;

namespace {

// Field offsets of the ustar block.
constexpr std::size_t kName = 0, kMode = 100, kUid = 108, kGid = 116, kSize = 124, kMtime = 136,
                      kChecksum = 148, kType = 156, kLinkName = 157, kMagic = 257, kVersion = 263,
                      kUserName = 265, kGroupName = 297, kMajor = 329, kMinor = 337, kPrefix = 345;

// Sets no type, so the default of MemberHeader has to be kRegular, or stored would append no data.
// The numbers are picked to be easy to find in octal: 1000 is 1750, 100 is 144 and 1234 is 2322.
MemberHeader regular(const std::string& name) {
  MemberHeader member;
  member.name = name;
  member.mode = 0100644;
  member.uid = 1000;
  member.gid = 100;
  member.size = 1234;
  member.mtime_seconds = 1700000000;
  member.user_name = "builder";
  member.group_name = "users";
  return member;
}

// The header blocks of `member` followed by its data and the end blocks,
// read back.
TarMember stored(const MemberHeader& member) {
  // append_header adds to the string it is given, so header, data and end blocks build up in one
  // buffer in stream order.
  std::string tar;
  append_header(member, tar);
  REQUIRE(tar.size() % 512 == 0);
  // Only a regular member has data behind its header. The size is rounded up to whole blocks: 1234
  // bytes become (1234 + 511) / 512 = 3 blocks, 1536 bytes. The padding is 'd' as well.
  if (member.type == MemberType::kRegular) {
    tar.append((member.size + 511) / 512 * 512, 'd');
  }
  // Two zero blocks end a tar stream; read_tar reads up to them.
  tar.append(1024, '\0');
  const std::vector<TarMember> members = archive_test::read_tar(tar);
  // An extended header is not a member of its own: read_tar folds its records into the member that
  // follows, so the count is one with or without it.
  REQUIRE(members.size() == 1);
  return members[0];
}

// The raw header bytes without data or end blocks, for tests that count blocks or look at the
// extended header itself, which stored hides inside the member read back.
std::string header_blocks(const MemberHeader& member) {
  std::string out;
  append_header(member, out);
  return out;
}

}  // namespace

TEST_CASE("a plain member is one ustar block") {
  const MemberHeader member = regular("pkg/bin/tool");
  const std::string blocks = header_blocks(member);
  // One block means that no extended header was put in front, which the parsed view below confirms
  // from the other side.
  REQUIRE(blocks.size() == 512);
  const TarMember read = stored(member);
  CHECK(read.extended.empty());
  CHECK(read.field(kName, 100) == "pkg/bin/tool");
  // The length is passed to std::string because the literal holds a NUL, where the one-argument
  // constructor would stop. Number fields are zero-padded octal digits that leave the last byte
  // for the NUL: seven digits in 8 bytes, eleven in 12.
  CHECK(read.block.substr(kMode, 8) == std::string("0000644\0", 8));
  CHECK(read.block.substr(kUid, 8) == std::string("0001750\0", 8));
  CHECK(read.block.substr(kGid, 8) == std::string("0000144\0", 8));
  CHECK(read.block.substr(kSize, 12) == std::string("00000002322\0", 12));
  CHECK(read.block.substr(kMtime, 12) == std::string("14524770400\0", 12));
  CHECK(read.type() == '0');
  CHECK(read.block.substr(kMagic, 6) == std::string("ustar\0", 6));
  CHECK(read.block.substr(kVersion, 2) == "00");
  CHECK(read.field(kUserName, 32) == "builder");
  CHECK(read.field(kGroupName, 32) == "users");
  CHECK(read.field(kPrefix, 155).empty());
  // Six octal digits, a NUL and a space, as the host writes the checksum.
  const std::string checksum = read.block.substr(kChecksum, 8);
  CHECK(checksum[6] == '\0');
  CHECK(checksum[7] == ' ');
  // Only the six digits go to stoul, read in base 8, and the sum is computed afresh from the
  // stored block.
  CHECK(std::stoul(checksum.substr(0, 6), nullptr, 8) == archive_test::header_checksum(read.block));
}

TEST_CASE("mode bits beyond the permissions and the file type are not stored") {
  struct Case {
    mode_t mode;
    const char* field;
  };
  // What is kept is the low twelve bits, mode & 07777. Set-user-id and sticky stay, so 0104755
  // gives 4755 and 0041777 gives 1777, while the file type above them goes: 0120777 gives 777.
  const Case cases[] = {
      {0100644, "0000644"}, {0104755, "0004755"}, {0041777, "0001777"}, {0120777, "0000777"}};
  for (const Case& c : cases) {
    CAPTURE(c.field);
    MemberHeader member = regular("f");
    member.mode = c.mode;
    // The member stays a regular one whatever file type its mode names, since the type comes from
    // member.type alone.
    CHECK(stored(member).field(kMode, 8) == c.field);
  }
}

TEST_CASE("member types and what each stores") {
  SUBCASE("a directory's name ends in a slash") {
    MemberHeader member = regular("pkg/lib");
    member.type = MemberType::kDirectory;
    member.size = 0;
    const TarMember read = stored(member);
    CHECK(read.type() == '5');
    // The slash is added by append_header; the caller passes the name without one.
    CHECK(read.field(kName, 100) == "pkg/lib/");
  }
  SUBCASE("links store their target and no data") {
    for (const MemberType type : {MemberType::kSymbolicLink, MemberType::kHardLink}) {
      MemberHeader member = regular("pkg/link");
      member.type = type;
      member.size = 0;
      member.link_target = "../lib/libtool.so.1";
      const TarMember read = stored(member);
      // The enumerators have the tar type characters as their values, so the cast gives the byte
      // expected in the block.
      CHECK(read.type() == static_cast<char>(type));
      CHECK(read.field(kLinkName, 100) == "../lib/libtool.so.1");
      CHECK(read.octal(kSize, 12) == 0);
    }
  }
  SUBCASE("devices store their numbers") {
    MemberHeader member = regular("dev/tty1");
    member.type = MemberType::kCharacterDevice;
    member.size = 0;
    member.device_major = 4;
    member.device_minor = 65;
    const TarMember read = stored(member);
    CHECK(read.type() == '3');
    CHECK(read.block.substr(kMajor, 8) == std::string("0000004\0", 8));
    // 65 is 101 in octal: 64 + 1.
    CHECK(read.block.substr(kMinor, 8) == std::string("0000101\0", 8));
  }
}

TEST_CASE("a name over 100 bytes goes whole into the extended header, never split") {
  // The ustar field holds the first 100 bytes and the prefix stays empty,
  // as the host's tarfile writes a pax archive; length does not matter.
  for (const std::size_t length : {std::size_t{100}, std::size_t{101}, std::size_t{155},
                                   std::size_t{255}, std::size_t{256}, std::size_t{1000}}) {
    CAPTURE(length);
    std::string name;
    // The loop may overshoot and resize cuts back to the exact length: for 101 it grows to 104 and
    // loses three bytes. The last byte is then set to 'x' because a cut such as the one at 100
    // would end the name in a slash.
    while (name.size() < length) {
      name += "sub/";
    }
    name.resize(length);
    name.back() = 'x';
    const TarMember read = stored(regular(name));
    // name() prefers the extended path, so this holds for short and long names alike; the checks
    // below tell which place the name came from.
    CHECK(read.name() == name);
    CHECK(read.field(kName, 100) == name.substr(0, 100));
    CHECK(read.field(kPrefix, 155).empty());
    CHECK(read.extended.count("path") == (length > 100 ? 1U : 0U));
  }
  SUBCASE("a directory's slash counts") {
    // 99 bytes and the slash make 100, which still fits the field. One more byte makes 101 and
    // needs the extended path, which carries the slash too.
    MemberHeader member = regular(std::string(99, 'd'));
    member.type = MemberType::kDirectory;
    CHECK(stored(member).extended.empty());
    member.name += 'd';
    CHECK(stored(member).extended.at("path") == std::string(100, 'd') + "/");
  }
}

TEST_CASE("the extended header block and its record lengths") {
  // Record lengths count their own digits: a 91-byte value makes a record
  // of exactly 100 bytes, where a count of two digits would be wrong.
  for (const std::size_t length :
       {std::size_t{101}, std::size_t{989}, std::size_t{990}, std::size_t{991}, std::size_t{992}}) {
    // The lengths lie around the step from three to four digits. With 989 the record is 995 bytes,
    // plus a space and three digits, 999. With 990 three digits would give 1000, which needs four,
    // so the length becomes 1001; no record is 1000 bytes long.
    CAPTURE(length);
    const std::string name(length, 'n');
    const std::string blocks = header_blocks(regular(name));
    const TarMember read = stored(regular(name));  // checks every record's length
    CHECK(read.extended.at("path") == name);
    // A TarMember with only its block filled in lends its field readers to the raw extended
    // header.
    TarMember extended;
    extended.block = blocks.substr(0, 512);
    CHECK(extended.field(kName, 100) == "././@PaxHeader");
    CHECK(extended.type() == 'x');
    const std::string record = "path=" + name + "\n";
    const std::size_t size = extended.octal(kSize, 12);
    // The size in the extended header is that of this one record: its digits, a space and the
    // text. A second record would break the equation.
    CHECK(size == std::to_string(size).size() + 1 + record.size());
    // Extended header block, records padded to whole blocks, ustar block. A record of 999 bytes
    // takes two blocks, so the total is 512 + 1024 + 512 = 2048.
    CHECK(blocks.size() == 512 + (size + 511) / 512 * 512 + 512);
  }
}

TEST_CASE("texts the fields cannot hold") {
  SUBCASE("not ASCII: one '?' a character in the field, the bytes in the extended header") {
    MemberHeader member = regular("caf\xc3\xa9");
    member.user_name = "j\xc3\xb6rg";
    const TarMember read = stored(member);
    CHECK(read.field(kName, 100) == "caf?");
    CHECK(read.extended.at("path") == "caf\xc3\xa9");
    CHECK(read.field(kUserName, 32) == "j?rg");
    CHECK(read.extended.at("uname") == "j\xc3\xb6rg");
    // Each text is judged by itself: "users" is plain ASCII and fits, so it gets no record
    // although its neighbours do.
    CHECK(read.extended.count("gname") == 0);
    // One '?' a byte that is not UTF-8; the field is cut after replacing.
    CHECK(stored(regular("raw\xff\xfe\xe2\x82\xac")).field(kName, 100) == "raw???");
    std::string accents;
    for (int i = 0; i < 60; ++i) {
      accents += "\xc3\xa9";
    }
    // 60 accents are 120 bytes but 60 characters. Replaced first they leave room for 40 'x';
    // cutting at 100 bytes first would leave 50 '?' and no 'x'.
    CHECK(stored(regular(accents + std::string(60, 'x'))).field(kName, 100) ==
          std::string(60, '?') + std::string(40, 'x'));
  }
  SUBCASE("not UTF-8: the records are marked binary") {
    const TarMember read = stored(regular("raw\xff"));
    CHECK(read.extended.at("hdrcharset") == "BINARY");
    CHECK(read.extended.at("path") == "raw\xff");
    // Valid UTF-8 needs no marking, even when it is not ASCII.
    CHECK(stored(regular("caf\xc3\xa9")).extended.count("hdrcharset") == 0);
  }
  SUBCASE("account names over 32 bytes") {
    MemberHeader member = regular("f");
    member.group_name = std::string(33, 'g');
    const TarMember read = stored(member);
    CHECK(read.extended.at("gname") == member.group_name);
    // A name that fills the field leaves no room for a NUL; the field then ends at its width.
    CHECK(read.field(kGroupName, 32) == std::string(32, 'g'));
  }
  SUBCASE("a link target over 100 bytes") {
    MemberHeader member = regular("l");
    member.type = MemberType::kSymbolicLink;
    member.size = 0;
    member.link_target = std::string(150, 't');
    CHECK(stored(member).extended.at("linkpath") == member.link_target);
  }
}

TEST_CASE("numbers out of the fields' range go to the extended header, the field is zero") {
  MemberHeader member = regular("f");
  member.uid = 1U << 21;  // the first id seven octal digits cannot hold
  // The last id that fits: 2097151 is 7777777 in octal, one below the uid above, so the pair pins
  // the limit from both sides.
  member.gid = (1U << 21) - 1;
  const TarMember read = stored(member);
  CHECK(read.extended.at("uid") == "2097152");
  CHECK(read.octal(kUid, 8) == 0);
  CHECK(read.extended.count("gid") == 0);
  CHECK(read.octal(kGid, 8) == 07777777);

  MemberHeader large = regular("big");
  large.size = std::uint64_t{1} << 33;  // 8 GiB
  // stored is not used here because it would append 8 GiB of data; the header blocks alone are
  // enough.
  std::string blocks;
  append_header(large, blocks);
  TarMember extended;
  extended.block = blocks.substr(0, 512);
  CHECK(extended.type() == 'x');
  // "size=8589934592" and the newline are 16 bytes; a space and the two digits of the length make
  // 19.
  CHECK(blocks.find("19 size=8589934592\n") != std::string::npos);
  TarMember ustar;
  // The ustar block comes last, after the extended header and its records.
  ustar.block = blocks.substr(blocks.size() - 512);
  CHECK(ustar.octal(kSize, 12) == 0);
}

TEST_CASE("modification times: whole seconds in the field, rounded as the host rounds") {
  struct Case {
    std::int64_t seconds;
    long nanoseconds;
    std::uint64_t field;
    const char* extended;  // nullptr: no extended time
  };
  // Seconds are rounded down and nanoseconds count forward from there, so -2 and 750000000 mean
  // -1.25. A record is written when the time has a fraction or the field cannot hold it; a whole
  // number then gets ".0". Trailing zeros of a fraction are dropped, but all nine digits survive
  // when needed.
  const Case cases[] = {
      {1700000000, 0, 1700000000, nullptr},
      {1700000000, 250000000, 1700000000, "1700000000.25"},
      {1700000000, 500000000, 1700000000, "1700000000.5"},  // a half goes to the even second
      {1700000001, 500000000, 1700000002, "1700000001.5"},
      {1700000001, 500000001, 1700000002, "1700000001.500000001"},
      {1700000000, 750000000, 1700000001, "1700000000.75"},
      {0, 0, 0, nullptr},
      {-2, 750000000, 0, "-1.25"},  // before 1970: the field cannot hold it
      {-5, 0, 0, "-5.0"},
      {std::int64_t{1} << 33, 0, 0, "8589934592.0"},  // beyond eleven octal digits
  };
  for (const Case& c : cases) {
    CAPTURE(c.seconds);
    CAPTURE(c.nanoseconds);
    MemberHeader member = regular("f");
    member.mtime_seconds = c.seconds;
    member.mtime_nanoseconds = c.nanoseconds;
    const TarMember read = stored(member);
    CHECK(read.octal(kMtime, 12) == c.field);
    if (c.extended == nullptr) {
      CHECK(read.extended.count("mtime") == 0);
    } else {
      CHECK(read.extended.at("mtime") == c.extended);
    }
  }
}
