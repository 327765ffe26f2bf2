// Files opened and closed through the module's own builtins, so a replaced
// open takes effect as in code written in the module. The path and folder
// operations are common/files.hpp.
#pragma once

#include <utility>

#include "common/files.hpp"
#include "common/object.hpp"

namespace morvath::relquin {

// open(path, mode) and open(path, mode, encoding=encoding)
Object open_file(Handle module, Handle path, const char* mode);
Object open_file(Handle module, Handle path, const char* mode, const char* encoding);

// file.close(), also on an error path: an exception set before the call is
// kept and set again afterwards; when closing raises too, its error is the
// one that stays, chained over the first. Returns -1 when an exception is
// set afterwards.
int close_file(Handle file);

// body(file) on a file just opened (nothing when opening failed), then
// file.close() on every path. The body's result, or empty when opening,
// the body or closing raised.
template <typename Body>
Object using_file(const Object& file, Body&& body) {
  if (!file) {
    return {};
  }
  Object result = std::forward<Body>(body)(Handle(file));
  if (close_file(file) < 0) {
    return {};
  }
  return result;
}

}  // namespace morvath::relquin
