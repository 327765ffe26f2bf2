// The version stamp, version.txt, written into a folder before it is packed.
#pragma once

#include "common/object.hpp"

namespace morvath::relquin {

// create_version_file(folder_path, version, created_time=None): writes the
// four-line stamp in UTF-8 and returns its path. A symbolic link standing
// as version.txt is refused with OSError (ELOOP) and its target left as it
// was.
extern PyMethodDef kCreateVersionFile;

}  // namespace morvath::relquin
