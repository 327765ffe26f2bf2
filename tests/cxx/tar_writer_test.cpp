// The package archive as write_archive leaves it on disk, read back with
// zlib and a tar reader; and the pieces it is made of: the folder walk and
// its name order, account names, the private archive file, the progress
// line.
#include "relquin/archive/tar_writer.hpp"

#include <doctest/doctest.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "relquin/archive/account_names.hpp"
#include "relquin/archive/archive_error.hpp"
#include "relquin/archive/folder_walk.hpp"
#include "relquin/archive/name_order.hpp"
#include "relquin/archive/private_file.hpp"
#include "relquin/archive/progress_line.hpp"
#include "support.hpp"

using archive_test::ScratchFolder;
using archive_test::TarMember;
using morvath::Descriptor;
using namespace morvath::relquin;

namespace {

// Lets write_archive run to its end, for tests that are not about interruption.
class NeverStop : public StopCheck {
 public:
  void check() override {}
};

// Stops at the n-th question.
class StopAfter : public StopCheck {
 public:
  explicit StopAfter(int checks) : left_(checks) {}
  void check() override {
    // The count drops before it is tested: with 3 it goes 2, 1, 0 and the fourth call throws.
    // Later calls throw as well, since the count stays below zero.
    if (--left_ < 0) {
      throw Interrupted();
    }
  }

 private:
  int left_;
};

void set_time(const std::string& path, std::int64_t seconds, long nanoseconds) {
  // The first time is the access time, the second the modification time. AT_SYMLINK_NOFOLLOW would
  // set a link's own time and not its target's.
  const timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                             {static_cast<time_t>(seconds), nanoseconds}};
  REQUIRE(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0);
}

// pkg/ with files, a folder, links and a file over several deflate chunks.
struct PackageFolder {
  // Declared first because top is built from its path; members are initialised in the order of
  // declaration.
  ScratchFolder scratch;
  std::string top = scratch / "pkg";
  // 2621443 bytes, three more than a multiple of 512, so the last tar block of the file is partly
  // padding that must not come back as data.
  std::string big = archive_test::sample_bytes((std::size_t{5} << 19) + 3, 11);  // 2.5 MiB

  PackageFolder() {
    REQUIRE(::mkdir(top.c_str(), 0755) == 0);
    REQUIRE(::mkdir((top + "/bin").c_str(), 0750) == 0);
    archive_test::write_file(top + "/bin/tool", "#!/bin/sh\n");
    // chmod sets the bits exactly, whereas the mode a file is created with passes through the
    // umask.
    REQUIRE(::chmod((top + "/bin/tool").c_str(), 0755) == 0);
    archive_test::write_file(top + "/version.txt", "1.2.3\n");
    archive_test::write_file(top + "/big.dat", big);
    REQUIRE(::symlink("bin/tool", (top + "/run").c_str()) == 0);
    // Both names share one inode. "zz-same" sorts after "version.txt", so version.txt is stored as
    // the file and this one as the link.
    REQUIRE(::link((top + "/version.txt").c_str(), (top + "/zz-same").c_str()) == 0);
    // Comes after the contents are written, because writing would set the modification time anew.
    // Being the inode's, the time shows under both names.
    set_time(top + "/version.txt", 1700000001, 500000000);
  }
};

std::vector<TarMember> archive_members(const std::string& archive) {
  return archive_test::read_tar(archive_test::gunzip(archive_test::read_file(archive)));
}

std::vector<std::string> names_of(const std::vector<TarMember>& members) {
  std::vector<std::string> names;
  for (const TarMember& member : members) {
    names.push_back(member.name());
  }
  return names;
}

// The reference points into the caller's vector, so the vector has to outlive it; a temporary must
// not be passed where the result is kept.
const TarMember& named(const std::vector<TarMember>& members, const std::string& name) {
  for (const TarMember& member : members) {
    if (member.name() == name) {
      return member;
    }
  }
  FAIL("no member " << name);
  // FAIL already leaves the test case; the throw gives the function an end without a return value.
  throw std::logic_error("unreachable");
}

// The rule sees archive names, with the top name in front and no slash after a folder.
bool leave_out_bin(std::string_view name) { return name == "pkg/bin"; }

}  // namespace

TEST_CASE("the archive reads back as the folder it was written from") {
  PackageFolder folder;
  const std::string archive = folder.scratch / "v1.tar.gz";
  ArchiveJob job;
  job.folder_path = folder.top;
  job.top_name = "pkg";
  job.archive_path = archive;
  NeverStop never;
  // The descriptor write_archive returns is dropped here at once, so nothing holds the archive
  // while it is read back.
  write_archive(job, never);

  const std::string gzip = archive_test::read_file(archive);
  // The gzip header names the file inside: the archive's own name without its folder and without
  // ".gz".
  CHECK(archive_test::read_gzip_header(gzip).name == "v1.tar");
  const std::string tar = archive_test::gunzip(gzip);
  CHECK(tar.size() % (20 * 512) == 0);  // whole records
  const std::vector<TarMember> members = archive_test::read_tar(tar);
  // Depth first, a folder before its entries, entries in name order.
  CHECK(names_of(members) == std::vector<std::string>{"pkg/", "pkg/big.dat", "pkg/bin/",
                                                      "pkg/bin/tool", "pkg/run", "pkg/version.txt",
                                                      "pkg/zz-same"});
  CHECK(named(members, "pkg/big.dat").data == folder.big);
  CHECK(named(members, "pkg/bin/tool").data == "#!/bin/sh\n");
  // The bare offsets here and below are those of the ustar block: 100 mode, 108 uid, 116 gid, 136
  // modification time, 157 link target, 265 user name, 297 group name.
  CHECK(named(members, "pkg/bin/tool").field(100, 8) == "0000755");
  CHECK(named(members, "pkg/bin/").field(100, 8) == "0000750");
  CHECK(named(members, "pkg/run").type() == '2');
  // The target is stored as the link has it, relative to the link's folder and without the top
  // name.
  CHECK(named(members, "pkg/run").field(157, 100) == "bin/tool");
  // The second name of a file is a hard link to the first one stored.
  CHECK(named(members, "pkg/zz-same").type() == '1');
  // A hard link's target, unlike a symbolic one, is the archive name of the earlier member, top
  // name included.
  CHECK(named(members, "pkg/zz-same").field(157, 100) == "pkg/version.txt");
  CHECK(named(members, "pkg/zz-same").data.empty());

  const TarMember& version = named(members, "pkg/version.txt");
  CHECK(version.octal(136, 12) == 1700000002);  // a half second to the even one
  CHECK(version.extended.at("mtime") == "1700000001.5");
  // The lambda runs at once, so the status can be const though stat fills it through a pointer.
  // Owner and group are taken from the file itself since they depend on who runs the test.
  const struct stat status = [&] {
    struct stat s {};
    REQUIRE(::stat((folder.top + "/version.txt").c_str(), &s) == 0);
    return s;
  }();
  CHECK(version.octal(108, 8) == status.st_uid);
  CHECK(version.octal(116, 8) == status.st_gid);
  AccountNames accounts;
  CHECK(version.field(265, 32) == accounts.user(status.st_uid));
  CHECK(version.field(297, 32) == accounts.group(status.st_gid));

  // The archive itself is the caller's alone.
  struct stat archive_status {};
  REQUIRE(::stat(archive.c_str(), &archive_status) == 0);
  CHECK((archive_status.st_mode & 0777) == 0600);
}

TEST_CASE("what the job leaves out") {
  PackageFolder folder;
  NeverStop never;
  SUBCASE("an empty top name puts the entries at the top level") {
    ArchiveJob job;
    job.folder_path = folder.top;
    job.archive_path = folder.scratch / "flat.tar.gz";
    write_archive(job, never);
    const std::vector<std::string> names = names_of(archive_members(job.archive_path));
    CHECK(names.front() == "big.dat");
    // Six and not seven: without a top name the folder itself gets no member.
    CHECK(names.size() == 6);
  }
  SUBCASE("an excluded folder takes its entries along") {
    ArchiveJob job;
    job.folder_path = folder.top;
    job.top_name = "pkg";
    job.archive_path = folder.scratch / "some.tar.gz";
    job.excluded = leave_out_bin;
    write_archive(job, never);
    // The rule answers true for "pkg/bin" only, yet "pkg/bin/tool" is missing too: the walk does
    // not go down into a folder that is left out.
    CHECK(names_of(archive_members(job.archive_path)) ==
          std::vector<std::string>{"pkg/", "pkg/big.dat", "pkg/run", "pkg/version.txt",
                                   "pkg/zz-same"});
  }
  SUBCASE("the archive written inside the folder is not stored") {
    ArchiveJob job;
    job.folder_path = folder.top;
    job.top_name = "pkg";
    job.archive_path = folder.top + "/self.tar.gz";
    write_archive(job, never);
    const std::vector<std::string> names = names_of(archive_members(job.archive_path));
    // The same seven members as for an archive written elsewhere. No exclusion rule is set, so
    // write_archive leaves out its own output by itself.
    CHECK(names.size() == 7);
    CHECK(std::find(names.begin(), names.end(), "pkg/self.tar.gz") == names.end());
  }
}

TEST_CASE("failures: a FileError naming the path, Interrupted from the stop check") {
  PackageFolder folder;
  ArchiveJob job;
  job.top_name = "pkg";
  job.archive_path = folder.scratch / "a.tar.gz";
  SUBCASE("a missing folder") {
    job.folder_path = folder.scratch / "missing";
    NeverStop never;
    // Caught by hand because the error's number and path are checked. The exception FAIL throws is
    // not a FileError, so it passes this handler and still fails the test.
    try {
      write_archive(job, never);
      FAIL("no error");
    } catch (const FileError& error) {
      CHECK(error.number() == ENOENT);
      CHECK(error.path() == job.folder_path);
    }
  }
  SUBCASE("an interruption between members") {
    job.folder_path = folder.top;
    // Three checks pass and the fourth throws, so the archive has been begun when the interruption
    // comes.
    StopAfter stop(3);
    CHECK_THROWS_AS(write_archive(job, stop), Interrupted);
  }
}

TEST_CASE("the walk: depth first, names in the host's order, links not followed") {
  ScratchFolder scratch;
  const std::string top = scratch / "w";
  REQUIRE(::mkdir(top.c_str(), 0755) == 0);
  // The last three names are a byte that is not UTF-8, U+E000 and U+1F600. '-' sorts before '.',
  // which puts the folder a-dir and its inner file between "a" and "a.txt".
  for (const char* name : {"b", "B", "a.txt", "a", "\xff", "\xee\x80\x80", "\xf0\x9f\x98\x80"}) {
    archive_test::write_file(top + "/" + name, name);
  }
  REQUIRE(::mkdir((top + "/a-dir").c_str(), 0755) == 0);
  archive_test::write_file(top + "/a-dir/inner", "");
  REQUIRE(::symlink("a-dir", (top + "/link").c_str()) == 0);
  REQUIRE(::mkfifo((top + "/fifo").c_str(), 0644) == 0);
  // A socket: a tar archive cannot hold one.
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  REQUIRE(sock >= 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = top + "/sock";
  // Strictly less, so that the NUL strcpy adds fits into sun_path too.
  REQUIRE(socket_path.size() < sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  // bind is what creates the socket's entry in the folder. The expected names below have the fifo
  // and the link but not this one.
  REQUIRE(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);

  class Names : public WalkVisitor {
   public:
    void visit(const WalkEntry& entry) override { names.push_back(entry.name); }
    std::vector<std::string> names;
  } visitor;
  walk_folder(top, "top", WalkRules{}, visitor);
  ::close(sock);
  // By code point, a byte that is not UTF-8 standing for U+DCxx: "\xff"
  // sorts before U+E000 and U+1F600, unlike by bytes.
  CHECK(visitor.names == std::vector<std::string>{"top", "top/B", "top/a", "top/a-dir",
                                                  "top/a-dir/inner", "top/a.txt", "top/b",
                                                  "top/fifo", "top/link", "top/\xff",
                                                  "top/\xee\x80\x80", "top/\xf0\x9f\x98\x80"});
}

// Turns a file and a folder of the walked folder into links to what lies
// outside it once the walk has listed them, as a user who may write in the
// folder can; records what the walk then hands on.
class SwappingVisitor : public WalkVisitor {
 public:
  SwappingVisitor(std::string top, std::string outside)
      : top_(std::move(top)), outside_(std::move(outside)) {}

  void visit(const WalkEntry& entry) override {
    // "top/a" is the first entry after the folder itself. By then the folder has been listed, with
    // b and c still to be opened, which is the moment the swap needs.
    if (entry.name == "top/a") {
      REQUIRE(::unlink((top_ + "/b").c_str()) == 0);
      REQUIRE(::symlink((outside_ + "/secret").c_str(), (top_ + "/b").c_str()) == 0);
      // c holds a file, so it is moved aside and not unlinked. The new name c.old does not turn up
      // in the result because the listing was made before.
      REQUIRE(::rename((top_ + "/c").c_str(), (top_ + "/c.old").c_str()) == 0);
      REQUIRE(::symlink(outside_.c_str(), (top_ + "/c").c_str()) == 0);
    }
    kinds.emplace_back(entry.name, entry.status.st_mode & S_IFMT);
    if (S_ISREG(entry.status.st_mode)) {
      std::string data(static_cast<std::size_t>(entry.status.st_size), '\0');
      // Read through the descriptor the walk hands over, not by path, so contents shows what was
      // really opened.
      REQUIRE(::pread(entry.descriptor, data.data(), data.size(), 0) ==
              static_cast<ssize_t>(data.size()));
      contents += data;
    }
  }

  std::vector<std::pair<std::string, mode_t>> kinds;
  std::string contents;

 private:
  std::string top_;
  std::string outside_;
};

TEST_CASE("the walk opens each entry beneath its folder, never through a link swapped in") {
  // The outcome must be the same with the environment variable unset and with it set to 1. The
  // folders are built anew each round because the visitor changes them.
  for (const bool kernel : {true, false}) {
    CAPTURE(kernel);
    if (kernel) {
      ::unsetenv("MORVATH_RELQUIN_WALK");
    } else {
      ::setenv("MORVATH_RELQUIN_WALK", "1", 1);
    }
    ScratchFolder scratch;
    const std::string top = scratch / "top";
    const std::string outside = scratch / "private";
    REQUIRE(::mkdir(outside.c_str(), 0700) == 0);
    archive_test::write_file(outside + "/secret", "SECRET");
    REQUIRE(::mkdir(top.c_str(), 0755) == 0);
    archive_test::write_file(top + "/a", "a");
    archive_test::write_file(top + "/b", "plain");
    REQUIRE(::mkdir((top + "/c").c_str(), 0755) == 0);
    // As long as the text of the outside file, so the size alone could not tell the two apart.
    archive_test::write_file(top + "/c/secret", "decoy!");

    SwappingVisitor visitor(top, outside);
    walk_folder(top, "top", WalkRules{}, visitor);
    ::unsetenv("MORVATH_RELQUIN_WALK");
    // What each entry is by the time it is opened: the links as links.
    CHECK(visitor.kinds ==
          std::vector<std::pair<std::string, mode_t>>{
              {"top", S_IFDIR}, {"top/a", S_IFREG}, {"top/b", S_IFLNK}, {"top/c", S_IFLNK}});
    // Reached if either swapped link were followed: b leads to the file itself, c to the folder
    // that holds it.
    CHECK(visitor.contents.find("SECRET") == std::string::npos);
  }
}

TEST_CASE("join_path joins as the host does") {
  CHECK(join_path("a", "b") == "a/b");
  // A slash already there is not doubled, and an empty first part adds none, which would otherwise
  // turn the name into an absolute path.
  CHECK(join_path("a/", "b") == "a/b");
  CHECK(join_path("", "b") == "b");
}

TEST_CASE("name order and UTF-8 validity") {
  struct Order {
    const char* left;
    const char* right;
    bool less;
  };
  // Equal names give false both ways, as a sort's comparison must. The last pair's literals are
  // split because a hex escape takes in the hex digits that follow: "\xa9b" would be one escape.
  const Order orders[] = {
      {"a", "b", true},
      {"B", "a", true},
      {"a", "ab", true},
      {"ab", "a", false},
      {"a", "a", false},
      {"\xff", "\xee\x80\x80", true},      // U+DCFF < U+E000
      {"\xff", "\xf0\x9f\x98\x80", true},  // U+DCFF < U+1F600
      {"\xed\x9f\xbf", "\x80", true},      // U+D7FF < U+DC80
      {"\xc3\xa9", "\xe2\x82\xac", true},  // U+00E9 < U+20AC
      {"\xc3\xa9"
       "b",
       "\xc3\xa9"
       "a",
       false},
  };
  for (const Order& order : orders) {
    CAPTURE(order.left);
    CAPTURE(order.right);
    CHECK(host_name_less(order.left, order.right) == order.less);
  }
  struct Validity {
    const char* text;
    bool valid;
  };
  // The valid end of the range is U+10FFFF. The invalid ones are in turn two overlong forms of a
  // slash, the surrogate U+D800, U+110000 just past the end, a sequence cut short and a
  // continuation byte on its own.
  const Validity texts[] = {
      {"plain", true},
      {"\xc3\xa9", true},
      {"\xf4\x8f\xbf\xbf", true},
      {"\xc0\xaf", false},
      {"\xe0\x80\xaf", false},
      {"\xed\xa0\x80", false},
      {"\xf4\x90\x80\x80", false},
      {"\xe2\x82", false},
      {"\x80", false},
  };
  for (const Validity& text : texts) {
    CAPTURE(text.text);
    CHECK(is_valid_utf8(text.text) == text.valid);
  }
}

TEST_CASE("account names are the system's, empty for an id without an entry") {
  AccountNames accounts;
  const passwd* user = ::getpwuid(::getuid());
  const group* own_group = ::getgrgid(::getgid());
  REQUIRE(user != nullptr);
  REQUIRE(own_group != nullptr);
  CHECK(accounts.user(::getuid()) == user->pw_name);
  CHECK(accounts.group(::getgid()) == own_group->gr_name);
  // Users and groups of the same number have different names on most
  // systems: each id is looked up in its own table.
  ::setpwent();
  for (const passwd* entry = ::getpwent(); entry != nullptr; entry = ::getpwent()) {
    // Compared with a lookup by id and not with entry->pw_name: several accounts may share an id,
    // and then the lookup settles on one name.
    CHECK(accounts.user(entry->pw_uid) == ::getpwuid(entry->pw_uid)->pw_name);
  }
  ::endpwent();
  ::setgrent();
  for (const group* entry = ::getgrent(); entry != nullptr; entry = ::getgrent()) {
    CHECK(accounts.group(entry->gr_gid) == ::getgrgid(entry->gr_gid)->gr_name);
  }
  ::endgrent();
  // Too large for a signed 32-bit number, though it fits an unsigned one. The test counts on no
  // account having this id.
  CHECK(accounts.user(3999999999U).empty());
  CHECK(accounts.group(3999999999U).empty());
}

TEST_CASE("the private archive file") {
  // doctest runs the test case from the top for each subcase, so each one starts with an empty
  // folder and no file at path.
  ScratchFolder scratch;
  const std::string path = scratch / "a.tar.gz";
  SUBCASE("a leftover file of the caller's own is replaced") {
    archive_test::write_file(path, "old contents");
    // Wider than what is expected below, so the 0600 shows that the old file's mode is not carried
    // over.
    REQUIRE(::chmod(path.c_str(), 0666) == 0);
    const int fd = create_private_file(path.c_str());
    REQUIRE(fd >= 0);
    ::close(fd);
    struct stat status {};
    REQUIRE(::stat(path.c_str(), &status) == 0);
    CHECK((status.st_mode & 0777) == 0600);
    CHECK(status.st_size == 0);
  }
  SUBCASE("a file another run still holds is left alone, and taken once it is let go") {
    const int first = create_private_file(path.c_str());
    REQUIRE(first >= 0);
    REQUIRE(::write(first, "held", 4) == 4);
    // Cleared first so that the value checked below comes from this call and not from an earlier
    // one.
    errno = 0;
    CHECK(create_private_file(path.c_str()) == -1);
    CHECK(errno == EEXIST);
    CHECK(archive_test::read_file(path) == "held");
    ::close(first);
    const int second = create_private_file(path.c_str());
    REQUIRE(second >= 0);
    ::close(second);
    // Once let go, the file counts as a leftover, and "held" is gone from it.
    CHECK(archive_test::read_file(path).empty());
  }
  SUBCASE("the archive written stays held until its descriptor is closed") {
    PackageFolder folder;
    ArchiveJob job;
    job.folder_path = folder.top;
    job.top_name = "pkg";
    job.archive_path = path;
    NeverStop never;
    Descriptor held = write_archive(job, never);
    errno = 0;
    CHECK(create_private_file(path.c_str()) == -1);
    CHECK(errno == EEXIST);
    // Being held keeps other writers out, not readers: the finished archive can be read by path
    // meanwhile.
    CHECK(names_of(archive_members(path)).size() == 7);
    // Assigning an empty Descriptor gives up the old one, which closes it and lets the file go.
    held = Descriptor();
    const int next = create_private_file(path.c_str());
    CHECK(next >= 0);
    ::close(next);
  }
  SUBCASE("a link there is refused and its target left alone") {
    archive_test::write_file(scratch / "target", "kept");
    REQUIRE(::symlink("target", path.c_str()) == 0);
    errno = 0;
    CHECK(create_private_file(path.c_str()) == -1);
    // A link has an error number of its own, unlike a held file, a folder or another user's file,
    // which give EEXIST.
    CHECK(errno == ELOOP);
    CHECK(archive_test::read_file(scratch / "target") == "kept");
  }
  SUBCASE("a folder there is not written into") {
    REQUIRE(::mkdir(path.c_str(), 0755) == 0);
    errno = 0;
    CHECK(create_private_file(path.c_str()) == -1);
    CHECK(errno == EEXIST);
  }
  SUBCASE("another user's file is not removed") {
    // Only root may give a file away with chown. The return ends this pass only; the other
    // subcases have passes of their own.
    if (::geteuid() != 0) {
      MESSAGE("needs root to make a file of another user");
      return;
    }
    archive_test::write_file(path, "theirs");
    REQUIRE(::chown(path.c_str(), 12345, 12345) == 0);
    errno = 0;
    // Root could remove the file whatever its mode, so the refusal has to come from
    // create_private_file comparing the owner.
    CHECK(create_private_file(path.c_str()) == -1);
    CHECK(errno == EEXIST);
    CHECK(archive_test::read_file(path) == "theirs");
  }
}

TEST_CASE("the progress line is drawn at once and cleared at the end") {
  int pipe_ends[2];
  REQUIRE(::pipe(pipe_ends) == 0);
  {
    // The inner scope ends the line's life before the pipe is closed, so that the clearing text is
    // still written. The output is short enough to wait in the pipe until it is read.
    ProgressLine line(pipe_ends[1], 3, 2500000);
    line.add_file();  // within a tenth of a second: not redrawn
  }
  ::close(pipe_ends[1]);
  std::string output;
  char buffer[512];
  ssize_t got = 0;
  // read returns 0 only when no write end is open any more, which is why that end is closed before
  // the loop.
  while ((got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0) {
    output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_ends[0]);
  // Still 0/3 because add_file came too soon for a redraw. 2500000 bytes show as 2.5 MB, in
  // millions. "\033[K" erases to the end of the line, so the last five characters are the
  // clearing.
  CHECK(output == "\rPacking: 0/3 files, 0.0/2.5 MB, 0.0 MB/s\033[K\r\033[K");

  SUBCASE("a terminal that cannot be written to loses the line, nothing more") {
    // Writing to descriptor -1 fails. There is nothing to check afterwards: an exception from
    // either call or the destructor would fail the test.
    ProgressLine closed(-1, 1, 1);
    closed.add_bytes(1);
  }
}
