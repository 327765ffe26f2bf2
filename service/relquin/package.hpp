// package(folder_name): stamps a script folder with its next version, packs
// it as a gzip tar archive in /tmp and publishes it as a release.
#pragma once

#include "common/object.hpp"

namespace morvath::relquin {

extern PyMethodDef package_def;

}  // namespace morvath::relquin
