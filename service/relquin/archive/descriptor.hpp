// The owned file descriptor of both modules (common/descriptor.hpp), under
// the name the archive library's files have long included.
#pragma once

#include "common/descriptor.hpp"

namespace morvath::relquin {

using morvath::Descriptor;

}  // namespace morvath::relquin
