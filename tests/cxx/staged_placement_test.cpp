// The install's swap: every way out that is not a commit, an allocation
// failure at any point included, leaves the receiving folder as it was.
#include "relquin/archive/staged_placement.hpp"

#include <dirent.h>
#include <doctest/doctest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <new>
#include <string>

#include "common/descriptor.hpp"
#include "relquin/archive/swap_journal.hpp"
#include "support.hpp"

using archive_test::read_file;
using archive_test::ScratchFolder;
using archive_test::write_file;
using morvath::Descriptor;
using morvath::relquin::place_staged;
using morvath::relquin::StagedPlacement;
using morvath::relquin::SwapJournal;

namespace {

// Allocations still allowed before the next one throws std::bad_alloc;
// negative: no limit.
long allocations_left = -1;

void* allocate(std::size_t size) {
  if (allocations_left == 0) {
    throw std::bad_alloc();
  }
  if (allocations_left > 0) {
    --allocations_left;
  }
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) {
    throw std::bad_alloc();
  }
  return memory;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t /*size*/) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t /*size*/) noexcept { std::free(memory); }

namespace {

using Tree = std::map<std::string, std::string>;

// {relative path: content, or "dir"} of everything below `path`.
void read_tree(const std::string& path, const std::string& relative, Tree* tree) {
  DIR* folder = ::opendir(path.c_str());
  REQUIRE(folder != nullptr);
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    const std::string full = path + "/" + name;
    const std::string key = relative.empty() ? name : relative + "/" + name;
    struct stat status {};
    REQUIRE(::lstat(full.c_str(), &status) == 0);
    if (S_ISDIR(status.st_mode)) {
      (*tree)[key] = "dir";
      read_tree(full, key, tree);
    } else {
      (*tree)[key] = read_file(full);
    }
  }
  ::closedir(folder);
}

Tree tree_of(const std::string& path) {
  Tree tree;
  read_tree(path, "", &tree);
  return tree;
}

void make_folder(const std::string& path) { REQUIRE(::mkdir(path.c_str(), 0755) == 0); }

// Makes what `tree` holds below `scratch`, in the form tree_of reads it
// back; a folder comes before what it holds, as the map orders them.
void plant(const ScratchFolder& scratch, const Tree& tree) {
  for (const auto& [path, content] : tree) {
    if (content == "dir") {
      make_folder(scratch / path);
    } else {
      write_file(scratch / path, content);
    }
  }
}

Descriptor open_folder(const std::string& path) {
  Descriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  REQUIRE(folder);
  return folder;
}

// A receiving folder with the old package and a sibling the archive merges
// into, and a staging folder with the new package, that sibling's new
// entries and a new sibling.
class Install {
 public:
  explicit Install(bool receiving_missing) : receiving_missing_(receiving_missing) {
    plant(scratch_, {{"staging", "dir"},
                     {"staging/old", "dir"},
                     {"staging/new", "dir"},
                     {"staging/new/pkg", "dir"},
                     {"staging/new/pkg/new.py", "new"},
                     {"staging/new/shared", "dir"},
                     {"staging/new/shared/new.txt", "new"},
                     {"staging/new/zz", "dir"},
                     {"staging/new/zz/z.txt", "z"},
                     {"receiving", "dir"}});
    if (!receiving_missing) {
      plant(scratch_, {{"receiving/a", "dir"},
                       {"receiving/a/b", "dir"},
                       {"receiving/a/b/pkg", "dir"},
                       {"receiving/a/b/pkg/old.py", "old"},
                       {"receiving/a/b/shared", "dir"},
                       {"receiving/a/b/shared/keep.txt", "keep"},
                       {"receiving/a/b/zz", "a file where a folder goes"}});
    }
  }

  [[nodiscard]] Tree receiving() const { return tree_of(scratch_ / "receiving"); }

  // The swap as an install runs it: the missing folders made, the entries
  // placed, the journal committed.
  void run() const {
    const Descriptor staging = open_folder(scratch_ / "staging");
    const Descriptor staged = open_folder(scratch_ / "staging/new");
    const Descriptor old_folder = open_folder(scratch_ / "staging/old");
    SwapJournal journal;
    int receiving = journal.hold(open_folder(scratch_ / "receiving"));
    // Outside doctest's checks, which would catch the allocation failure.
    if (receiving_missing_) {
      const int made_a = journal.make_folder(receiving, "a", 0755, &receiving);
      const int made_b = made_a == 0 ? journal.make_folder(receiving, "b", 0755, &receiving) : 0;
      REQUIRE(made_a == 0);
      REQUIRE(made_b == 0);
    } else {
      receiving = journal.hold(open_folder(scratch_ / "receiving/a/b"));
    }
    StagedPlacement placement;
    placement.staged = staged.get();
    placement.receiving = receiving;
    placement.staging = staging.get();
    placement.old_folder = old_folder.get();
    placement.replaced = "pkg";
    std::string failed_at;
    const int placed = place_staged(placement, &journal, &failed_at);
    REQUIRE(placed == 0);
    journal.commit();
  }

 private:
  ScratchFolder scratch_;
  bool receiving_missing_;
};

// Runs the install with the k-th allocation failing, for k = 0, 1, ...,
// until one runs through; each failed one must leave `before`.
void every_allocation_fails_once(bool receiving_missing, const Tree& after) {
  int failures = 0;
  for (long allowed = 0;; ++allowed) {
    Install install(receiving_missing);
    const Tree before = install.receiving();
    bool failed = false;
    allocations_left = allowed;
    try {
      install.run();
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    allocations_left = -1;
    if (!failed) {
      CHECK(install.receiving() == after);
      break;
    }
    ++failures;
    REQUIRE_MESSAGE(install.receiving() == before, "allocation " << allowed);
  }
  CHECK(failures > 3);
}

// The receiving folder once the install went through, over an empty one.
Tree installed_over_nothing() {
  return {{"a", "dir"},          {"a/b", "dir"},
          {"a/b/pkg", "dir"},    {"a/b/pkg/new.py", "new"},
          {"a/b/shared", "dir"}, {"a/b/shared/new.txt", "new"},
          {"a/b/zz", "dir"},     {"a/b/zz/z.txt", "z"}};
}

}  // namespace

TEST_CASE("an allocation failure anywhere in the swap puts the old folder back") {
  Tree installed = installed_over_nothing();
  installed["a/b/shared/keep.txt"] = "keep";  // the merged sibling keeps its own
  every_allocation_fails_once(false, installed);
}

TEST_CASE("folders made for the install go again when it fails") {
  every_allocation_fails_once(true, installed_over_nothing());
}

TEST_CASE("a real folder in the way of a file stops the install and everything goes back") {
  ScratchFolder scratch;
  make_folder(scratch / "staged");
  write_file(scratch / "staged/first.txt", "first");
  write_file(scratch / "staged/pkg", "a file");
  make_folder(scratch / "old");
  make_folder(scratch / "receiving");
  make_folder(scratch / "receiving/pkg");
  write_file(scratch / "receiving/pkg/theirs.py", "theirs");
  const Tree before = tree_of(scratch / "receiving");
  const Descriptor staged = open_folder(scratch / "staged");
  const Descriptor receiving = open_folder(scratch / "receiving");
  const Descriptor old_folder = open_folder(scratch / "old");
  std::string failed_at;
  {
    SwapJournal journal;
    const StagedPlacement placement{staged.get(), receiving.get(), old_folder.get(),
                                    old_folder.get(), ""};
    CHECK(place_staged(placement, &journal, &failed_at) == EISDIR);
    CHECK(failed_at == "pkg");
    CHECK(tree_of(scratch / "receiving").count("first.txt") == 1);
  }
  CHECK(tree_of(scratch / "receiving") == before);
  CHECK(tree_of(scratch / "staged") == Tree{{"first.txt", "first"}, {"pkg", "a file"}});
}

TEST_CASE("an undo that finds the old place taken leaves the entry where it is") {
  ScratchFolder scratch;
  make_folder(scratch / "receiving");
  make_folder(scratch / "receiving/pkg");
  write_file(scratch / "receiving/pkg/old.py", "old");
  make_folder(scratch / "old");
  const Descriptor receiving = open_folder(scratch / "receiving");
  const Descriptor old_folder = open_folder(scratch / "old");
  SwapJournal journal;
  REQUIRE(journal.move(receiving.get(), "pkg", old_folder.get(), "pkg") == 0);
  make_folder(scratch / "receiving/pkg");  // taken meanwhile
  write_file(scratch / "receiving/pkg/theirs.py", "theirs");

  journal.undo();

  CHECK_FALSE(journal.all_back());
  CHECK(tree_of(scratch / "old") == Tree{{"pkg", "dir"}, {"pkg/old.py", "old"}});
  CHECK(tree_of(scratch / "receiving") == Tree{{"pkg", "dir"}, {"pkg/theirs.py", "theirs"}});
}
