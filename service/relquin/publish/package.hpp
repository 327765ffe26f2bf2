// Packaging one script folder.
#pragma once

#include "common/object.hpp"

namespace morvath::relquin {

// package(folder_name): stamps a script folder with its next version, packs
// it as a gzip tar archive in /tmp, publishes it as a release and removes
// both temporary files again; a run that cannot go on prints why and ends
// with exit status 1.
extern PyMethodDef kPackage;

}  // namespace morvath::relquin
