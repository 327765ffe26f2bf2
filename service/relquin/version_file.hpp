// The version stamp, version.txt, written into a folder before it is packed.
#pragma once

#include "common/object.hpp"

namespace morvath::relquin {

// create_version_file(folder_path, version, created_time=None): writes the
// four-line stamp in UTF-8 and returns its path.
extern PyMethodDef kCreateVersionFile;

}  // namespace morvath::relquin
