// Creating archive members below a folder held open as a descriptor, so
// that nothing outside it can be reached, whatever links or renamed folders
// the disk holds.
//
// Every path is opened relative to the folder's descriptor without
// following any symbolic link: with openat2(2) and RESOLVE_BENEATH |
// RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS where the kernel has it,
// otherwise component by component with O_NOFOLLOW | O_DIRECTORY. Files,
// folders and links are made with the *at(2) calls on the descriptor of
// the folder that holds them; modes and times are set on descriptors. A
// folder's own mode and time are set by `finish` through the descriptor
// held since it was made (beyond the first 256 folders, opened again
// beneath the folder the same confined way), after everything inside it is
// written (a read-only folder would refuse its own entries). Bits other than the
// permission bits (set-user-ID, set-group-ID, sticky) are never applied.
//
// Names are read by split_name (path_resolution.hpp), the reading the
// member check uses: "." and empty components are skipped and ".." goes
// back one component (it never leaves the folder). Missing folders on the
// way are created, as unpacking does. The folders of the last path opened
// stay open as a chain of descriptors, so the next member's folder is
// reached from where the two names part: a deep archive costs what its
// names hold, not their depth times their number. The root must be private
// to the caller while it is written (a staging folder of mode 0700): a
// folder of the chain is used where it is, even if renamed meanwhile.
// Every function returns 0 or an errno value; ELOOP means a symbolic link
// stood on the way, EXDEV a ".." that would climb out.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "relquin/archive/descriptor.hpp"
#include "relquin/archive/path_resolution.hpp"

namespace morvath::relquin {

struct MemberTimes {
  double modified = 0;
};

class ConfinedWriter {
 public:
  // `root` is borrowed and must stay open while the writer is used.
  explicit ConfinedWriter(int root) : root_(root) {}

  // Whether paths are opened with openat2 (else by the walk); the walk is
  // forced when MORVATH_RELQUIN_WALK is set in the environment.
  static bool kernel_confines();

  int make_folder(const std::string& name, mode_t mode, MemberTimes times);
  // Creates or truncates a regular file; *file is open for writing.
  int open_file(const std::string& name, Descriptor* file);
  static int finish_file(Descriptor file, mode_t mode, MemberTimes times);
  int make_symbolic_link(const std::string& name, const std::string& target);
  // `target` is the name of a member unpacked before (ENOENT otherwise).
  int make_hard_link(const std::string& name, const std::string& target);
  // Modes and times of the folders made, deepest first.
  int finish();

 private:
  struct HeldFolder {
    std::string name;
    Descriptor folder;
    mode_t mode;
    MemberTimes times;
  };

  struct ChainLink {
    std::string name;
    Descriptor folder;  // closed for levels the chain does not keep
  };

  // The folder of the first `count` components of `path` (created when
  // missing and `create` is set), reached through the chain of the last
  // folder opened; *folder is borrowed from the chain (or the root).
  int open_chain(const std::vector<std::string>& path, std::size_t count, bool create, int* folder);
  // Opens the folder that holds `name` (created when missing); *last is
  // the final component, empty for the root itself. *parent is borrowed.
  int open_parent(const std::string& name, int* parent, std::string* last);
  // open_parent, then the place of *last cleared for a new entry (a file
  // or link there unlinked, a folder refused with EISDIR); `at_root` is
  // the error when `name` is the root itself.
  int open_free_place(const std::string& name, int at_root, int* parent, std::string* last);
  int reopen(const std::string& name, Descriptor* folder);

  int root_;
  std::vector<HeldFolder> folders_;
  // The folders from the root down to the last one opened, so that a deep
  // archive costs what its names hold, not their depth times their number.
  std::vector<ChainLink> chain_;
};

// Opens `path` (components, no links followed) below `root` as a folder,
// creating missing ones when `create` is set. 0 or an errno value; a ".."
// component is EXDEV, never a way up.
int open_folder_beneath(int root, const std::vector<std::string>& path, bool create,
                        Descriptor* folder);

}  // namespace morvath::relquin
