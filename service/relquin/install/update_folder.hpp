// The fixed update folder "/tmp/morvath_update", private to the caller.
//
// Anyone may create that name in the sticky /tmp, so what stands there is
// looked at before any download: a symbolic link (of anyone), or anything
// owned by another user, ends the call with FileExistsError naming the
// path and its owner; nothing is read from it or written into it. What the
// caller left there is removed through descriptors, read-only folders
// made writable first (archive/tree_removal.hpp), and the folder is made
// anew with mode 0700 whatever the umask, so no other user can read the
// package or change it while it is unpacked and copied, nor after a
// refused update leaves it behind.
#pragma once

#include "common/object.hpp"

namespace morvath::relquin {

// 0, or -1 with FileExistsError (or another error) set.
int check_update_folder(Handle path);

// check_update_folder, then the folder removed and made afresh, private.
// 0, or -1 with the error set.
int make_update_folder(Handle path);

// The folder and everything below it removed. 0, or -1 with the error set.
int remove_update_folder(Handle path);

}  // namespace morvath::relquin
