// Files written at fixed paths: the downloaded archives under /tmp and the
// version stamp in the packed folder.
//
// Each is opened as the host's open(path, mode) opens it, through an opener
// that chooses the flags:
// - open_private_file: a new file of the caller's own (private_file.hpp),
//   held by this run (flock) while the file object stays open: a stale
//   regular file of the caller's that no run holds is replaced, a symbolic
//   link is refused (OSError, ELOOP) and anything else already there (a
//   file another run holds among it) ends the call with FileExistsError
//   naming the path, before anything is read or written.
// - open_without_following: os.open's flags with O_NOFOLLOW added, so that
//   a symbolic link at the path makes the open fail (OSError, ELOOP) instead
//   of writing wherever the link points.
#pragma once

#include "common/object.hpp"

namespace morvath::relquin {

// open(path, "wb") of a new private file.
Object open_private_file(Handle module, Handle path);

// open(path, mode, encoding=encoding) (encoding may be nullptr) with
// O_NOFOLLOW.
Object open_without_following(Handle module, Handle path, const char* mode, const char* encoding);

// Writes `data` to a new private file at `path` in one call; the file is
// closed also when writing fails. 0 on success, -1 with the error set.
int write_private_file(Handle module, Handle path, Handle data);

}  // namespace morvath::relquin
