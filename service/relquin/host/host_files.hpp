// File and path operations through the module's own os and builtins, so a
// replaced os.path or open takes effect as in code written in the module.
#pragma once

#include <utility>

#include "common/object.hpp"

namespace morvath::relquin {

// os.path.join(first, second)
Object path_join(Handle module, Handle first, const char* second);
Object path_join(Handle module, Handle first, Handle second);

// The truth of os.path.exists(path) or os.path.isdir(path); -1 on error.
int path_exists(Handle module, Handle path);
int path_isdir(Handle module, Handle path);
// The truth of os.path.lexists(path) or os.path.islink(path); -1 on error.
int path_lexists(Handle module, Handle path);
int path_islink(Handle module, Handle path);
// 1 for a folder that is no symbolic link (os.path.isdir and not
// os.path.islink); -1 on error.
int path_is_real_folder(Handle module, Handle path);

// os.path.basename(path), os.path.dirname(path), os.path.abspath(path),
// os.path.realpath(path)
Object path_basename(Handle module, Handle path);
Object path_dirname(Handle module, Handle path);
Object path_abspath(Handle module, Handle path);
Object path_realpath(Handle module, Handle path);

// 1 when `path` is `folder` or lies below it, as texts: both absolute and
// normalised (os.path.abspath or os.path.realpath); -1 on error.
int path_within(Handle path, Handle folder);

// shutil.rmtree(path); -1 on error.
int remove_tree(Handle module, Handle path);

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
  return close_file(file) < 0 ? Object() : std::move(result);
}

}  // namespace morvath::relquin
