// update(folder_name): the operator picks one of the first three published
// versions of the package at the prompt, and the folder below the script
// root named in the package's version.txt is replaced by the package.
//
// Refusals print one line and end the process through sys.exit(1); every
// other error passes out as raised. The package is unpacked, every member
// checked (safe_extraction.hpp), into the fixed folder
// "/tmp/morvath_update", private to the caller (update_folder.hpp: what
// stands there is looked at before any download), which is removed and made
// again first; the archive is written there as a new file, never through a
// symbolic link. The target
// must lie strictly inside the script root, both paths resolved with their
// links. It is replaced through a complete copy beside it
// (staged_copy.hpp), so a failed copy leaves the old folder as it was.
#pragma once

#include "common/object.hpp"

namespace morvath::relquin {

extern PyMethodDef kUpdate;

}  // namespace morvath::relquin
