// Where a path below a folder leads, links followed as the kernel follows
// them, checked on a scratch folder and on a made-up view of the disk.
#include "relquin/archive/path_resolution.hpp"

#include <doctest/doctest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>

#include "common/descriptor.hpp"
#include "support.hpp"

using archive_test::ScratchFolder;
using morvath::Descriptor;
using morvath::relquin::lies_within;
using morvath::relquin::read_link;
using morvath::relquin::read_link_at;
using morvath::relquin::resolve_path;
using morvath::relquin::resolve_path_in;

namespace {

// resolve_path's result, or "errno <n>".
std::string resolved(const std::string& folder, const std::string& rest) {
  // A resolved path here starts with a slash, so it can't be mistaken for the errno form, and one
  // string comparison covers both results.
  std::string path;
  const int failed = resolve_path(folder, rest, &path);
  return failed == 0 ? path : "errno " + std::to_string(failed);
}

std::string failure(int number) { return "errno " + std::to_string(number); }

// A disk of links only: name -> target; lookups of other paths find no link.
struct FakeLinks {
  // Stands in for the disk in resolve_path_in: returns 0 or an errno, and reports through link and
  // target whether the path is a link and where it leads.
  std::map<std::string, std::string> links;
  std::map<std::string, int> failures;
  int operator()(const std::string& path, bool* link, std::string* target) const {
    *link = false;
    target->clear();
    // Failures are looked up before links, so a path listed in both fails. The outputs were reset
    // first and never keep what an earlier lookup left.
    if (const auto failed = failures.find(path); failed != failures.end()) {
      return failed->second;
    }
    if (const auto found = links.find(path); found != links.end()) {
      *link = true;
      *target = found->second;
    }
    return 0;
  }
};

}  // namespace

TEST_CASE("paths on the disk") {
  ScratchFolder scratch;
  // ScratchFolder has already put its path through realpath, so expected paths can be built from
  // it even where the temporary folder is itself reached through a link.
  const std::string& top = scratch.path();
  REQUIRE(::mkdir((scratch / "sub").c_str(), 0755) == 0);
  REQUIRE(::mkdir((scratch / "sub/deep").c_str(), 0755) == 0);
  archive_test::write_file(scratch / "file", "x");
  REQUIRE(::symlink("sub", (scratch / "relative").c_str()) == 0);
  REQUIRE(::symlink("sub/deep", (scratch / "two-down").c_str()) == 0);
  REQUIRE(::symlink("/etc", (scratch / "absolute").c_str()) == 0);
  // The target need not exist: the case "up/x" expects the path next to the scratch folder
  // although nothing is made there.
  REQUIRE(::symlink("../outside", (scratch / "up").c_str()) == 0);
  REQUIRE(::symlink("loop-b", (scratch / "loop-a").c_str()) == 0);
  REQUIRE(::symlink("loop-a", (scratch / "loop-b").c_str()) == 0);
  // Read from sub, this leads to relative/deep in the scratch folder, and relative leads on to
  // sub. So sub/back/f passes two links and ends at sub/deep/f.
  REQUIRE(::symlink("../relative/deep", (scratch / "sub/back").c_str()) == 0);
  const std::string parent = top.substr(0, top.rfind('/'));

  struct Case {
    const char* rest;
    std::string expected;
  };
  const Case cases[] = {
      {"sub/deep/f", top + "/sub/deep/f"},
      {"missing/a/../b", top + "/missing/b"},  // a missing folder is taken as written
      {"./sub//deep/.", top + "/sub/deep"},
      {"relative/deep", top + "/sub/deep"},
      {"absolute/passwd", "/etc/passwd"},
      {"up/x", parent + "/outside/x"},
      // ".." after a link goes up from where the link leads, as the kernel does.
      {"two-down/..", top + "/sub"},
      {"sub/back/f", top + "/sub/deep/f"},  // a target read from the link's own folder
      {"sub/../..", parent},
      {"/var/x", "/var/x"},
      {"loop-a", failure(ELOOP)},
      {"loop-a/x", failure(ELOOP)},
      {"file/x", failure(ENOTDIR)},
  };
  for (const Case& c : cases) {
    CAPTURE(c.rest);
    CHECK(resolved(top, c.rest) == c.expected);
  }
}

TEST_CASE("a path may follow 40 links, not 41") {
  for (const int count : {40, 41}) {
    CAPTURE(count);
    FakeLinks disk;
    // A chain l0 -> l1 -> ... in which the last name, l<count>, is no link. With 40 links the walk
    // ends at l40; with 41, l40 is a link as well and following it is one too many.
    for (int i = 0; i < count; ++i) {
      disk.links["/top/l" + std::to_string(i)] = "l" + std::to_string(i + 1);
    }
    std::string path;
    const int failed = resolve_path_in("/top", "l0/f", disk, &path);
    if (count == 40) {
      CHECK(failed == 0);
      CHECK(path == "/top/l40/f");
    } else {
      CHECK(failed == ELOOP);
    }
  }
}

TEST_CASE("a failed lookup is reported, not guessed over") {
  FakeLinks disk;
  // The first lookup succeeds and the failing one comes only after the link was followed, so an
  // error in the middle of the walk must also leave the output path alone.
  disk.links["/top/a"] = "/elsewhere";
  disk.failures["/elsewhere"] = EACCES;
  std::string path = "unchanged";
  CHECK(resolve_path_in("/top", "a/b", disk, &path) == EACCES);
  CHECK(path == "unchanged");
  // Here the very first lookup fails, with no link before it.
  disk.failures["/top/" + std::string(300, 'n')] = ENAMETOOLONG;
  CHECK(resolve_path_in("/top", std::string(300, 'n'), disk, &path) == ENAMETOOLONG);
}

TEST_CASE("a link target of any length is read whole, by path and opened") {
  ScratchFolder scratch;
  // The lengths on both sides of 256 would show a target cut at a buffer's edge; 4000 stays below
  // the 4095 bytes Linux allows a link target.
  for (const std::size_t length :
       {std::size_t{1}, std::size_t{255}, std::size_t{256}, std::size_t{257}, std::size_t{4000}}) {
    CAPTURE(length);
    const std::string target(length, 't');
    const std::string link = scratch / ("link" + std::to_string(length));
    REQUIRE(::symlink(target.c_str(), link.c_str()) == 0);
    std::string read;
    CHECK(read_link(link, &read) == 0);
    CHECK(read == target);
    // O_PATH with O_NOFOLLOW opens the link itself. Without O_PATH the open would fail with ELOOP.
    // The empty name passed to read_link_at then stands for the opened link.
    const Descriptor opened(::open(link.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    REQUIRE(opened);
    std::string read_opened;
    CHECK(read_link_at(opened.get(), "", &read_opened) == 0);
    CHECK(read_opened == target);
  }
  std::string read;
  CHECK(read_link(scratch / "nothing", &read) == ENOENT);
}

TEST_CASE("lies_within compares whole components") {
  struct Case {
    const char* path;
    const char* folder;
    bool within;
  };
  // "/ab" and "/a/bc" share the folder's characters but not its last component, so a plain prefix
  // comparison would get them wrong. A folder lies within itself, and the root holds everything
  // although its path already ends in the slash.
  const Case cases[] = {
      {"/a/b", "/a", true}, {"/a", "/a", true},       {"/ab", "/a", false},     {"/", "/a", false},
      {"/x/y", "/", true},  {"/a/b/c", "/a/b", true}, {"/a/bc", "/a/b", false},
  };
  for (const Case& c : cases) {
    CAPTURE(c.path);
    CAPTURE(c.folder);
    CHECK(lies_within(c.path, c.folder) == c.within);
  }
}
