// Writing a downloaded archive to its fixed path under /tmp.
//
// The file is opened as open(path, "wb") opens it, through an opener that
// adds O_NOFOLLOW to os.open's flags, so that a symbolic link planted at the
// path makes the open fail (OSError) instead of writing wherever the link
// points. A file that must be new (in a folder just made) is opened with
// O_EXCL as well, so that nothing already there is written into.
#pragma once

#include "common/object.hpp"

namespace morvath::relquin {

enum class ArchiveFile {
  kCreateOrTruncate,  // "wb"
  kCreateNew,         // "wb", and the file must not exist yet
};

// Writes `data` to `path` in one call; the file is closed also when
// writing fails. 0 on success, -1 with the error set.
int write_archive_file(Handle module, Handle path, Handle data, ArchiveFile how);

}  // namespace morvath::relquin
