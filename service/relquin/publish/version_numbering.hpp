// The next free version tag of a package: name-vYY.M.N, one above the
// highest N of this month that the server's release list holds.
#pragma once

#include "common/object.hpp"

namespace morvath::relquin {

// get_next_version(tar_base_name)
extern PyMethodDef kGetNextVersion;

}  // namespace morvath::relquin
