// Private staging folders for replacing folders without losing them.
//
// A staging folder stands in the folder that receives the result (or the
// nearest existing one above it), so that renaming entries out of it stays
// on one file system and never copies. It is made by tempfile.mkdtemp,
// opened at once and checked to be the caller's own and private (someone
// who replaced it in between is refused with PermissionError), locked as a
// live run's, and holds "new" (what is put in place) and "old" (what an
// install set aside); archive/stale_staging.hpp says how the next run
// clears what a killed run left, which open() does first.
//
// The object is the install's scope guard: unless finish() came first, its
// destructor undoes every step of its journal and removes the folder, but
// only when everything it set aside is back in place; else the folder
// stays, holding it. Removal goes through descriptors and makes the
// caller's read-only folders writable first (archive/tree_removal.hpp).
#pragma once

#include <string>

#include "common/object.hpp"
#include "relquin/archive/descriptor.hpp"
#include "relquin/archive/swap_journal.hpp"

namespace morvath::relquin {

class StagingFolder {
 public:
  StagingFolder() = default;
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  StagingFolder(StagingFolder&&) = delete;
  StagingFolder& operator=(StagingFolder&&) = delete;
  ~StagingFolder();

  // Clears the leftovers of `prefix` in `place`, then makes and opens the
  // folder there. 0, or -1 with the error set.
  int open(Handle place, const char* prefix);

  [[nodiscard]] SwapJournal& journal() { return journal_; }
  [[nodiscard]] int place() const { return place_.get(); }
  [[nodiscard]] int folder() const { return folder_.get(); }
  [[nodiscard]] int new_folder() const { return new_.get(); }
  [[nodiscard]] int old_folder() const { return old_.get(); }
  // Its absolute, link-free path when made.
  [[nodiscard]] const std::string& real() const { return real_; }
  // How it is reached as a path: through its descriptor (/proc/self/fd)
  // wherever it was moved, or without /proc by the path it was made at.
  [[nodiscard]] Handle view() const { return view_; }

  // After a complete install: the journal committed, the folder removed
  // with what was set aside. When the removal fails the new content stays
  // and one line is printed naming the folder left over. 0, or -1 with
  // the error set (of the printing).
  int finish(Handle module);
  // After a failure (its error set): the journal undone and the folder
  // removed, as the destructor does; when something set aside could not be
  // put back, one line names the folder that keeps it. Returns -1 with the
  // failure's error set again.
  int abandon(Handle module);

 private:
  int make(Handle place, const char* prefix);

  Object path_;
  Object view_;
  std::string real_;
  Descriptor place_;
  Descriptor folder_;
  Descriptor new_;
  Descriptor old_;
  SwapJournal journal_;
  bool finished_ = false;
};

// tempfile.mkdtemp(prefix=prefix, dir=parent): a new folder of a name no
// one else has, readable only by its owner.
Object make_staging_folder(Handle parent, Handle prefix);

// OSError(error_number, path) set; returns -1.
int raise_file_error(int error_number, Handle path);

}  // namespace morvath::relquin
