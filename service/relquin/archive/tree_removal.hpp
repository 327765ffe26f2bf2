// Removing a folder tree beneath a folder held open as a descriptor, by
// descriptors throughout: no symbolic link is ever followed (a link is
// removed as a link), and the walk keeps its own stack, so any depth is
// removed without recursion.
//
// Folders of the caller's own that are read-only (an archive's 0555
// folder, a copy of it) are made writable through their descriptors
// before their entries are removed; folders of someone else are left as
// they are, and what the caller may not remove in them is passed over.
// The removal always goes as far as it can: an entry that cannot be
// removed does not stop the others, and the first error is reported.
#pragma once

#include <string>

namespace morvath::relquin {

// Removes folder/name, whatever it is, and all below it. 0 when it is
// gone (or was never there), else the first errno value met.
int remove_tree_beneath(int folder, const std::string& name) noexcept;

// Removes the folder open as `folder` and all below it, wherever it was
// renamed meanwhile: it is emptied through its descriptor, then removed
// from the folder that holds it now (found through /proc/self/fd, else at
// `made_at`, its path when made), once seen to be the same folder there.
// 0 when it is gone, else the first errno value met.
int remove_held_folder(int folder, const std::string& made_at) noexcept;

}  // namespace morvath::relquin
