#include "relquin/host/host_files.hpp"

#include "common/call.hpp"
#include "common/module_names.hpp"
#include "common/pending_error.hpp"

namespace morvath::relquin {

namespace {

Object os_path_call(Handle module, const char* function, std::initializer_list<Handle> args) {
  Object os_path = lookup_attr(module, "os", "path");
  return call_method(os_path, function, args);
}

}  // namespace

Object path_join(Handle module, Handle first, const char* second) {
  return os_path_call(module, "join", {first, text(second)});
}

Object path_join(Handle module, Handle first, Handle second) {
  return os_path_call(module, "join", {first, second});
}

int path_exists(Handle module, Handle path) {
  return truth(os_path_call(module, "exists", {path}));
}

int path_isdir(Handle module, Handle path) { return truth(os_path_call(module, "isdir", {path})); }

int path_lexists(Handle module, Handle path) {
  return truth(os_path_call(module, "lexists", {path}));
}

int path_islink(Handle module, Handle path) {
  return truth(os_path_call(module, "islink", {path}));
}

int path_is_real_folder(Handle module, Handle path) {
  const int folder = path_isdir(module, path);
  if (folder <= 0) {
    return folder;
  }
  const int link = path_islink(module, path);
  return link < 0 ? -1 : link == 0 ? 1 : 0;
}

Object path_basename(Handle module, Handle path) {
  return os_path_call(module, "basename", {path});
}

Object path_dirname(Handle module, Handle path) { return os_path_call(module, "dirname", {path}); }

Object path_abspath(Handle module, Handle path) { return os_path_call(module, "abspath", {path}); }

Object path_realpath(Handle module, Handle path) {
  return os_path_call(module, "realpath", {path});
}

int path_within(Handle path, Handle folder) {
  const int same = equal(path, folder);
  if (same != 0) {
    return same;
  }
  Object ends_in_slash = call_method(folder, "endswith", {text("/")});
  const int slashed = truth(ends_in_slash);
  if (slashed < 0) {
    return -1;
  }
  Object prefix = slashed != 0 ? Object::borrow(folder) : concat(folder, text("/"));
  Object starts = call_method(path, "startswith", {prefix});
  return truth(starts);
}

int remove_tree(Handle module, Handle path) {
  return call_module_function(module, "shutil", "rmtree", {path}) ? 0 : -1;
}

Object open_file(Handle module, Handle path, const char* mode) {
  return call_global(module, "open", {path, text(mode)});
}

Object open_file(Handle module, Handle path, const char* mode, const char* encoding) {
  return call_global(module, "open", {path, text(mode)}, {{"encoding", text(encoding)}});
}

int close_file(Handle file) {
  PendingError pending;
  Object closed = call_method(file, "close");
  return pending.restore();
}

}  // namespace morvath::relquin
