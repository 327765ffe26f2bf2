// Staging folders of installs: how a live run marks its own, and how the
// next run clears what a killed run left.
//
// A staging folder is made by tempfile.mkdtemp (prefix + 8 characters of
// tempfile's name alphabet), private to its owner, and holds "new" (what
// is put in place), "old" (what an install set aside and may still put
// back) and, once the install is complete, "done" ("old" renamed). A live
// run holds an exclusive flock(2) on it, which the kernel drops when the
// run dies, however it dies.
//
// A leftover is a folder of that name form in the staging place, owned by
// the caller and locked by no one. What its "old" holds is put back at the
// same name in the staging place wherever that place is free (the kill
// came between setting folder_path aside and putting the new one there);
// then the leftover is removed (tree_removal.hpp), unless its "old" still
// holds something, which is then kept where it is.
#pragma once

#include <string>

namespace morvath::relquin {

// Takes the live run's lock on its staging folder. 0 or an errno value.
int lock_staging(int staging) noexcept;

// Clears the leftovers of `prefix` in the folder `place`. Passes over what
// it cannot clear: the install that follows goes on regardless.
void clear_stale_staging(int place, const std::string& prefix) noexcept;

// After a complete install: "old" becomes "done", so that a kill during
// the removal that follows puts nothing back. 0 or an errno value.
int mark_staging_done(int staging) noexcept;

}  // namespace morvath::relquin
