// A host path as the bytes the operating system sees for it.
#pragma once

#include <string>

#include "common/object.hpp"

namespace morvath::relquin {

// The path (str, bytes or a path-like object) as os.fsencode gives it:
// 0 with *bytes set, or -1 with the host's error set when it has none.
int file_system_bytes(Handle path, std::string* bytes);

}  // namespace morvath::relquin
