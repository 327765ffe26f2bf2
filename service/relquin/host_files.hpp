// File and path operations through the module's own os and builtins, so a
// replaced os.path or open takes effect as in code written in the module.
#pragma once

#include "common/object.hpp"

namespace morvath::relquin {

// os.path.join(first, second)
Object path_join(Handle module, Handle first, const char* second);

// The truth of os.path.exists(path) or os.path.isdir(path); -1 on error.
int path_exists(Handle module, Handle path);
int path_isdir(Handle module, Handle path);

// os.path.basename(path)
Object path_basename(Handle module, Handle path);

// open(path, mode) and open(path, mode, encoding=encoding)
Object open_file(Handle module, Handle path, const char* mode);
Object open_file(Handle module, Handle path, const char* mode, const char* encoding);

// file.close(), also on an error path: an exception set before the call is
// kept and set again afterwards; when closing raises too, its error is the
// one that stays, chained over the first. Returns -1 when an exception is
// set afterwards.
int close_file(Handle file);

}  // namespace morvath::relquin
