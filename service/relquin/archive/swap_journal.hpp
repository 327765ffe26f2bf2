// The renames and folders made while an install puts staged entries in
// place, kept so that any way out that is not a commit puts everything
// back as it was.
//
// The journal is a scope guard: its destructor undoes every step taken
// unless commit() came first, so an error return, an exception (an
// allocation failure) or an early return alike leave the folders as
// before. Each step is reserved (recorded) before its system call, so a
// step taken is always a step known; a reservation whose call fails is
// dropped again. Undoing renames back without replacing anything: an
// entry that someone put at the old place meanwhile stays, and the step
// counts as not undone (all_back() is then false, and whoever holds what
// was set aside must keep it).
//
// Folders are borrowed as descriptors, or held by the journal (hold())
// for as long as it lives, so that the undo finds them by descriptor,
// wherever they were renamed meanwhile.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/descriptor.hpp"

namespace morvath::relquin {

class SwapJournal {
 public:
  SwapJournal() = default;
  SwapJournal(const SwapJournal&) = delete;
  SwapJournal& operator=(const SwapJournal&) = delete;
  SwapJournal(SwapJournal&&) = delete;
  SwapJournal& operator=(SwapJournal&&) = delete;
  ~SwapJournal() { undo(); }

  // Keeps `folder` open while the journal lives; returns its descriptor.
  int hold(Descriptor folder);

  // from_folder/from renamed to to_folder/to, never over an entry there.
  // 0 or an errno value.
  int move(int from_folder, const std::string& from, int to_folder, const std::string& to);
  // The two entries exchanged in one step; EINVAL or ENOSYS where the file
  // system cannot (refused_mode in entry_rename.hpp).
  int exchange(int first_folder, const std::string& first, int second_folder,
               const std::string& second);
  // mkdirat(folder, name, mode) (the umask applies), the folder made opened
  // and held into *made.
  int make_folder(int folder, const std::string& name, mode_t mode, int* made);

  // Lets the owner write into folder/name, a folder of the owner's that is
  // read-only, until the commit or the undo sets its mode back: a folder
  // moved to another folder must be writable for the move (its ".." entry
  // changes), unless the caller is root. 0 or an errno value.
  int lift_write_protection(int folder, const std::string& name);

  // Everything done stays; the lifted modes are set back.
  void commit() noexcept;
  // Undoes every step taken, latest first; a step that cannot be undone
  // does not stop the others. Nothing is left to undo afterwards.
  void undo() noexcept;
  // False when an undo left a step in place.
  [[nodiscard]] bool all_back() const noexcept { return all_back_; }

 private:
  enum class Kind { kMove, kExchange, kFolderMade };
  struct Step {
    Kind kind;
    int from_folder;
    std::string from;
    int to_folder;  // unused for a folder made
    std::string to;
  };

  // Records the step before it is taken (this may throw std::bad_alloc);
  // the call's failure drops it again.
  int take(Step step);
  static int run(const Step& step) noexcept;
  static int run_back(const Step& step) noexcept;

  struct Lifted {
    Descriptor folder;
    mode_t mode;
  };
  void set_modes_back() noexcept;

  std::vector<Descriptor> held_;
  std::vector<Step> steps_;
  std::vector<Lifted> lifted_;
  bool all_back_ = true;
};

}  // namespace morvath::relquin
