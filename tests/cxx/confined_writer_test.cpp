// Member writing confined to a folder: every case runs with openat2 (where
// the kernel has it) and with the component walk that stands in for it.
#include "relquin/archive/confined_writer.hpp"

#include <doctest/doctest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"

using archive_test::ScratchFolder;
using morvath::Descriptor;
using morvath::relquin::ConfinedWriter;
using morvath::relquin::MemberTimes;
using morvath::relquin::open_folder_beneath;
using morvath::relquin::split_name;

namespace {

// A scratch folder with "root" (the writer's folder) and "outside" beside
// it, and the writer on root, in the way of opening the subcase chose.
class Fixture {
 public:
  // Later cases compare the mode of "outside" with 0755, so the umask must clear none of those
  // bits (022 is fine). The folder must exist before the open, since O_DIRECTORY creates nothing.
  Fixture() {
    REQUIRE(::mkdir((scratch_ / "root").c_str(), 0755) == 0);
    REQUIRE(::mkdir((scratch_ / "outside").c_str(), 0755) == 0);
    root_ = Descriptor(::open((scratch_ / "root").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    REQUIRE(root_);
  }
  [[nodiscard]] std::string in_root(const std::string& name) const {
    return scratch_ / ("root/" + name);
  }
  [[nodiscard]] std::string outside(const std::string& name = "") const {
    return scratch_ / ("outside/" + name);
  }
  [[nodiscard]] int root() const { return root_.get(); }

  // 0 and the file written, or the errno value of the refusal.
  int write(ConfinedWriter& writer, const std::string& name, const std::string& data,
            mode_t mode = 0644, double modified = 1600000000.25) const {
    Descriptor file;
    // A refusal returns before any data is written, so the errno value that a case compares comes
    // from opening the place, not from writing.
    if (const int failed = writer.open_file(name, &file)) {
      return failed;
    }
    REQUIRE(::write(file.get(), data.data(), data.size()) == static_cast<ssize_t>(data.size()));
    return ConfinedWriter::finish_file(std::move(file), mode, MemberTimes{modified});
  }

 private:
  ScratchFolder scratch_;
  // Declared after scratch_, so it is destroyed first, while the scratch folder still stands.
  Descriptor root_;
};

bool exists(const std::string& path) {
  // lstat looks at the entry itself, so a symbolic link counts as existing even when its target is
  // missing.
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

struct stat status_of(const std::string& path) {
  struct stat status {};
  REQUIRE_MESSAGE(::lstat(path.c_str(), &status) == 0, path);
  return status;
}

// The two ways of opening paths, each test case run once with each: the
// constructor picks the way; `skipped` when this kernel lacks openat2.
struct KernelOpening {
  // A value inherited from the caller's environment would force the walk here too, so it is
  // cleared before the kernel is asked.
  KernelOpening() {
    ::unsetenv("MORVATH_RELQUIN_WALK");
    skipped = !ConfinedWriter::kernel_confines();
  }
  bool skipped = false;
};

struct WalkOpening {
  WalkOpening() {
    ::setenv("MORVATH_RELQUIN_WALK", "1", 1);
    REQUIRE_FALSE(ConfinedWriter::kernel_confines());
  }
  ~WalkOpening() { ::unsetenv("MORVATH_RELQUIN_WALK"); }
  // A copy would unset the variable in its own destructor while the original still relies on it.
  WalkOpening(const WalkOpening&) = delete;
  WalkOpening& operator=(const WalkOpening&) = delete;
  bool skipped = false;
};

// doctest runs the body once per listed type, under the name Opening, which CHOOSE_OPENING needs.
// A case written with plain TEST_CASE cannot use that macro.
#define OPENING_CASE(name) TEST_CASE_TEMPLATE(name, Opening, KernelOpening, WalkOpening)

// Leaves the test case when its way of opening is not available here.
#define CHOOSE_OPENING()                  \
  const Opening opening;                  \
  if (opening.skipped) {                  \
    MESSAGE("no openat2 on this kernel"); \
    return;                               \
  }

}  // namespace

OPENING_CASE("files and folders are made below the root with their modes and times") {
  // Comes first in each of these cases: the object is then destroyed last, so the environment
  // setting holds for the whole life of the fixture and the writer.
  CHOOSE_OPENING();
  Fixture fixture;
  ConfinedWriter writer(fixture.root());
  CHECK(writer.make_folder("pkg", 0750, MemberTimes{1500000000}) == 0);
  // A missing folder on the way is created.
  CHECK(fixture.write(writer, "pkg/lib/data.txt", "payload", 0640, 1600000000.25) == 0);
  CHECK(archive_test::read_file(fixture.in_root("pkg/lib/data.txt")) == "payload");
  const struct stat file = status_of(fixture.in_root("pkg/lib/data.txt"));
  CHECK((file.st_mode & 07777) == 0640);
  CHECK(file.st_mtim.tv_sec == 1600000000);
  // A quarter is exact in binary, so 1600000000.25 gives 250000000 ns with no rounding. A fraction
  // such as .1 could not be compared this strictly.
  CHECK(file.st_mtim.tv_nsec == 250000000);
  // Folder modes and times wait for finish (a read-only folder would
  // refuse its own entries).
  CHECK(writer.make_folder("ro", 0555, MemberTimes{1400000000}) == 0);
  CHECK(fixture.write(writer, "ro/inside", "x") == 0);
  CHECK(writer.finish() == 0);
  CHECK((status_of(fixture.in_root("pkg")).st_mode & 07777) == 0750);
  // Creating lib inside pkg moved pkg's own modification time to the present. Finding 1500000000
  // here shows that the time is set after the entries are made.
  CHECK(status_of(fixture.in_root("pkg")).st_mtim.tv_sec == 1500000000);
  CHECK((status_of(fixture.in_root("ro")).st_mode & 07777) == 0555);
  CHECK(status_of(fixture.in_root("ro")).st_mtim.tv_sec == 1400000000);
}

OPENING_CASE("set-user-ID, set-group-ID and sticky bits are never applied") {
  CHOOSE_OPENING();
  Fixture fixture;
  ConfinedWriter writer(fixture.root());
  // 06755 is 04000 (set-user-ID) plus 02000 (set-group-ID) plus 0755. The 07777 mask below keeps
  // those upper bits, so one that slipped through would fail the comparison.
  CHECK(fixture.write(writer, "tool", "#!", 06755) == 0);
  CHECK(writer.make_folder("shared", 01777, MemberTimes{0}) == 0);
  CHECK(writer.finish() == 0);
  CHECK((status_of(fixture.in_root("tool")).st_mode & 07777) == 0755);
  CHECK((status_of(fixture.in_root("shared")).st_mode & 07777) == 0777);
}

OPENING_CASE("names cannot leave the root") {
  CHOOSE_OPENING();
  Fixture fixture;
  ConfinedWriter writer(fixture.root());
  SUBCASE("'..' above the root is refused") {
    // In "a/b/../../.." the first two climbs cancel b and a, and the third leaves the root.
    // Neither folder exists here, yet the answer is EXDEV and not ENOENT.
    for (const char* name : {"../outside/f", "a/../../outside/f", "..", "a/b/../../.."}) {
      CAPTURE(name);
      CHECK(fixture.write(writer, name, "x") == EXDEV);
      CHECK(writer.make_folder(name, 0755, MemberTimes{0}) == EXDEV);
      CHECK(writer.make_symbolic_link(name, "t") == EXDEV);
    }
    CHECK(writer.make_hard_link("h", "../outside/f") == EXDEV);
    CHECK_FALSE(exists(fixture.outside("f")));
  }
  SUBCASE("'..' that stays inside is applied") {
    CHECK(fixture.write(writer, "a/../b", "x") == 0);
    CHECK(exists(fixture.in_root("b")));
  }
  SUBCASE("an absolute name is taken below the root") {
    const std::string outside = fixture.outside("absolute");
    CHECK(fixture.write(writer, outside, "x") == 0);
    CHECK_FALSE(exists(outside));
    // substr(1) drops the leading slash, so the whole absolute path is rebuilt below root, its
    // missing folders included.
    CHECK(archive_test::read_file(fixture.in_root(outside.substr(1))) == "x");
  }
}

OPENING_CASE("a symbolic link on the way is refused, never followed") {
  CHOOSE_OPENING();
  Fixture fixture;
  // These links are made directly and before the writer exists, so it has to discover them on disk
  // and cannot rely on remembering links it made itself.
  REQUIRE(::symlink(fixture.outside().c_str(), fixture.in_root("escape").c_str()) == 0);
  REQUIRE(::mkdir(fixture.in_root("real").c_str(), 0755) == 0);
  REQUIRE(::symlink("../real", fixture.in_root("real/inner").c_str()) == 0);
  archive_test::write_file(fixture.outside("target"), "kept");
  ConfinedWriter writer(fixture.root());
  // Also a link that leads back inside the root.
  for (const char* folder : {"escape", "real/inner"}) {
    CAPTURE(folder);
    const std::string name = std::string(folder) + "/f";
    CHECK(fixture.write(writer, name, "x") == ELOOP);
    CHECK(writer.make_folder(std::string(folder) + "/sub", 0755, MemberTimes{0}) == ELOOP);
    CHECK(writer.make_symbolic_link(name, "t") == ELOOP);
    // Both ends are bad: the new name passes through a link, and "real/../nothing" comes down to
    // "nothing", which is missing. ENOENT instead of ELOOP shows that the existing file is looked
    // up first.
    CHECK(writer.make_hard_link(name, "real/../nothing") == ENOENT);
  }
  archive_test::write_file(fixture.in_root("real/file"), "x");
  // With the other end valid each time, these two calls show that the existing file's path and the
  // new name's path are both checked for links.
  CHECK(writer.make_hard_link("h", "escape/target") == ELOOP);
  CHECK(writer.make_hard_link("escape/h", "real/file") == ELOOP);
  CHECK_FALSE(exists(fixture.outside("f")));
  CHECK_FALSE(exists(fixture.outside("sub")));
  CHECK_FALSE(exists(fixture.outside("h")));

  SUBCASE("a link where a new file goes is replaced, its target untouched") {
    REQUIRE(::symlink(fixture.outside("target").c_str(), fixture.in_root("over").c_str()) == 0);
    CHECK(fixture.write(writer, "over", "new") == 0);
    CHECK(S_ISREG(status_of(fixture.in_root("over")).st_mode));
    CHECK(archive_test::read_file(fixture.outside("target")) == "kept");
  }
  SUBCASE("a link where a folder goes stays, and is not gone through") {
    // Success here only means the place is taken. Were the link followed, finish would put 0700 on
    // "outside", which the last check would see as a change from 0755.
    CHECK(writer.make_folder("escape", 0700, MemberTimes{0}) == 0);
    CHECK(writer.finish() == 0);
    CHECK(S_ISLNK(status_of(fixture.in_root("escape")).st_mode));
    CHECK((status_of(fixture.outside()).st_mode & 07777) == 0755);
  }
}

OPENING_CASE("links are made, not followed, and what stands in the way") {
  CHOOSE_OPENING();
  Fixture fixture;
  ConfinedWriter writer(fixture.root());
  CHECK(writer.make_symbolic_link("etc", "/etc") == 0);
  // The link made just above is itself an obstacle for later names, so a link followed by a file
  // below it cannot reach the real /etc.
  CHECK(fixture.write(writer, "etc/passwd", "x") == ELOOP);
  CHECK(fixture.write(writer, "data/f", "payload") == 0);
  CHECK(writer.make_hard_link("copy", "data/f") == 0);
  // Equal inode numbers prove a second name for the same file; a copy with the same content would
  // have its own.
  CHECK(status_of(fixture.in_root("copy")).st_ino == status_of(fixture.in_root("data/f")).st_ino);
  CHECK(writer.make_hard_link("copy2", "data/missing") == ENOENT);
  // The empty name stands for the root, and a folder cannot be hard linked, hence EPERM and not
  // ENOENT.
  CHECK(writer.make_hard_link("copy3", "") == EPERM);
  // A folder in the way of a file or link is refused; the root is a folder.
  CHECK(fixture.write(writer, "data", "x") == EISDIR);
  CHECK(fixture.write(writer, "", "x") == EISDIR);
  CHECK(writer.make_symbolic_link("data", "t") == EISDIR);
  // "." comes down to no components, so the place is the root itself. That gives EEXIST, while the
  // ordinary folder "data" above gives EISDIR.
  CHECK(writer.make_symbolic_link(".", "t") == EEXIST);
  // A file in the way of a folder stays as it is.
  CHECK(writer.make_folder("data/f", 0700, MemberTimes{0}) == 0);
  CHECK(S_ISREG(status_of(fixture.in_root("data/f")).st_mode));
  CHECK(writer.finish() == 0);
}

OPENING_CASE("folders beyond the ones held open get their modes too, still confined") {
  CHOOSE_OPENING();
  Fixture fixture;
  ConfinedWriter writer(fixture.root());
  constexpr int kFolders = 300;  // more than the writer holds open
  for (int i = 0; i < kFolders; ++i) {
    CHECK(writer.make_folder("f" + std::to_string(i), 0750, MemberTimes{1300000000.0 + i}) == 0);
  }
  SUBCASE("all of them") {
    CHECK(writer.finish() == 0);
    // 255 and 256 lie on either side of a count of 256, the share of held folders in the
    // descriptor bound of the deep-tree case below. Each folder has its own time, so a mix-up
    // would show.
    for (const int i : {0, 255, 256, kFolders - 1}) {
      CAPTURE(i);
      const struct stat folder = status_of(fixture.in_root("f" + std::to_string(i)));
      CHECK((folder.st_mode & 07777) == 0750);
      CHECK(folder.st_mtim.tv_sec == 1300000000 + i);
    }
  }
  SUBCASE("one swapped for a link meanwhile") {
    const std::string last = fixture.in_root("f" + std::to_string(kFolders - 1));
    REQUIRE(::rmdir(last.c_str()) == 0);
    REQUIRE(::symlink(fixture.outside().c_str(), last.c_str()) == 0);
    // f299 is past the folders held open, so it has to be reached by name again, and the name now
    // leads to a link. finish reports that, yet f0 still has its 0750.
    CHECK(writer.finish() == ELOOP);
    CHECK((status_of(fixture.outside()).st_mode & 07777) == 0755);
    CHECK((status_of(fixture.in_root("f0")).st_mode & 07777) == 0750);
  }
}

OPENING_CASE("the confined opener never climbs with '..'") {
  CHOOSE_OPENING();
  Fixture fixture;
  REQUIRE(::mkdir(fixture.in_root("a").c_str(), 0755) == 0);
  // These components go straight to the opener, without split_name to resolve them first. The
  // folder "a" exists, so the refusal cannot come from a missing entry.
  const std::vector<std::vector<std::string>> climbs = {
      {".."}, {"..", "outside"}, {"a", "..", ".."}, {"a", "..", "..", "outside"}};
  for (const std::vector<std::string>& path : climbs) {
    CAPTURE(path.size());
    Descriptor folder;
    CHECK(open_folder_beneath(fixture.root(), path, false, &folder) == EXDEV);
    CHECK(open_folder_beneath(fixture.root(), path, true, &folder) == EXDEV);
    CHECK_FALSE(folder);
  }
}

OPENING_CASE("a '..' is refused the same way while renames go on elsewhere") {
  // The kernel's check of a ".." beneath a folder gives up (EAGAIN) when
  // any rename in the system meets it; a refusal must still say why.
  CHOOSE_OPENING();
  Fixture fixture;
  REQUIRE(::mkdir(fixture.in_root("a").c_str(), 0755) == 0);
  const std::string one = fixture.outside("one");
  const std::string two = fixture.outside("two");
  archive_test::write_file(one, "");
  std::atomic<bool> done{false};
  // Nothing before the join may leave the test case early: destroying a std::thread that is still
  // joinable ends the process. The loop therefore only counts wrong answers, and the CHECK follows
  // the join.
  std::thread renamer([&] {
    while (!done.load()) {
      ::rename(one.c_str(), two.c_str());
      ::rename(two.c_str(), one.c_str());
    }
  });
  const std::vector<std::string> climb = {"a", "..", ".."};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int other = 0;
  for (int attempt = 0; attempt < 20000 && std::chrono::steady_clock::now() < until; ++attempt) {
    Descriptor folder;
    other += open_folder_beneath(fixture.root(), climb, false, &folder) == EXDEV ? 0 : 1;
  }
  done.store(true);
  renamer.join();
  CHECK(other == 0);
}

// The descriptors this process has open.
std::size_t open_descriptors() {
  std::size_t count = 0;
  // The iterator's own descriptor is in the listing too. It adds the same one to each count, so
  // comparisons between counts still hold.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

OPENING_CASE("a deep tree is placed through the folder chain with few descriptors open") {
  CHOOSE_OPENING();
  Fixture fixture;
  ConfinedWriter writer(fixture.root());
  // Taken once the writer exists, so whatever it opened on construction is part of the baseline
  // that the count after finish must match.
  const std::size_t before = open_descriptors();
  constexpr int kDepth = 600;  // more levels than the chain keeps descriptors
  std::string path = "d";
  std::vector<std::string> levels;
  for (int level = 0; level < kDepth; ++level) {
    // levels[n] has n + 1 components: levels[0] is "d" and levels[2] is "d/d/d". The deepest is
    // 1199 characters, short enough for the checks to use full paths.
    levels.push_back(path);
    REQUIRE(writer.make_folder(path, 0750, MemberTimes{1300000000.0 + level}) == 0);
    REQUIRE(fixture.write(writer, path + "/f", std::to_string(level)) == 0);
    path += "/d";
  }
  // Back up the chain, to levels whose descriptors it let go, and down again.
  for (const int level : {100, 599, 3, 333, 0}) {
    CAPTURE(level);
    CHECK(fixture.write(writer, levels[level] + "/g", "again") == 0);
  }
  // The bound allows fewer than 320 extra descriptors, so keeping one for each of the 600 levels
  // would fail.
  CHECK(open_descriptors() < before + 256 + 64);  // the held folders and the chain
  CHECK(writer.finish() == 0);
  CHECK(open_descriptors() == before);
  for (const int level : {0, 3, 100, 333, 599}) {
    CAPTURE(level);
    CHECK(archive_test::read_file(fixture.in_root(levels[level] + "/f")) == std::to_string(level));
    CHECK(archive_test::read_file(fixture.in_root(levels[level] + "/g")) == "again");
    const struct stat folder = status_of(fixture.in_root(levels[level]));
    CHECK((folder.st_mode & 07777) == 0750);
    CHECK(folder.st_mtim.tv_sec == 1300000000 + level);
  }
}

OPENING_CASE("a file member never opens what another process links in its place") {
  CHOOSE_OPENING();
  Fixture fixture;
  const std::string victim = fixture.outside("victim");
  archive_test::write_file(victim, "kept");
  const std::string place = fixture.in_root("f");
  std::atomic<bool> done{false};
  // Links the victim in as soon as the place is free, as long as the test runs.
  std::thread intruder([&] {
    while (!done.load()) {
      ::link(victim.c_str(), place.c_str());
    }
  });
  ConfinedWriter writer(fixture.root());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int written = 0;
  int beaten = 0;
  for (int attempt = 0; attempt < 20000 && std::chrono::steady_clock::now() < until; ++attempt) {
    // If this write opened the linked file, "X" would land in the victim, as a hard link shares
    // its content. EEXIST means the intruder took the place first, which is an accepted outcome.
    const int failed = fixture.write(writer, "f", "X");
    written += failed == 0 ? 1 : 0;
    beaten += failed == EEXIST ? 1 : 0;
    if (archive_test::read_file(victim) != "kept") {
      break;
    }
  }
  done.store(true);
  intruder.join();
  // The two counts depend on scheduling, so they are printed and not checked.
  MESSAGE(written << " written, " << beaten << " beaten to the place");
  CHECK(archive_test::read_file(victim) == "kept");
}

TEST_CASE("split_name applies '.' and '..' and refuses to leave the folder") {
  struct Case {
    const char* name;
    bool inside;
    std::vector<std::string> components;
  };
  // In "a/../../b" the first ".." removes a and the second has nothing left to remove, so it is
  // refused. "a/.." ends with an empty list, which is the folder itself and counts as inside.
  const Case cases[] = {
      {"a/b/c", true, {"a", "b", "c"}},
      {"/a//b/", true, {"a", "b"}},
      {"./a/./b/..", true, {"a"}},
      {"", true, {}},
      {"a/..", true, {}},
      {"..", false, {}},
      {"a/../../b", false, {}},
  };
  for (const Case& c : cases) {
    CAPTURE(c.name);
    std::vector<std::string> components;
    CHECK(split_name(c.name, &components) == c.inside);
    if (c.inside) {
      CHECK(components == c.components);
    }
  }
}

TEST_CASE("split_name tells each path a '..' climbs out of") {
  std::vector<std::string> components;
  std::vector<std::string> climbs;
  CHECK(split_name("a/b/../c/./d/../..//e", &components, &climbs));
  CHECK(components == std::vector<std::string>{"a", "e"});
  // Each path is noted as it stands before its last component is dropped: a/b, then, after c and d
  // are added, a/c/d and a/c.
  CHECK(climbs == std::vector<std::string>{"a/b", "a/c/d", "a/c"});
  CHECK(split_name("a/b", &components, &climbs));
  // The vector still held three paths from the call before, so this shows that split_name clears
  // it.
  CHECK(climbs.empty());
  CHECK_FALSE(split_name("a/../..", &components, &climbs));
}
