/*
 * Runs path operations and file opening through the module's os.path and open, looked up anew for
 * each call. The path functions share os_path_call, and the two tests hand its result to truth_of,
 * which keeps a failed call apart from a false answer.
 */
#include "relquin/host_files.hpp"

#include "common/module_names.hpp"
#include "common/pending_error.hpp"

namespace morvath::relquin {

namespace {

Object os_path_call(Handle module, const char* function, std::initializer_list<Handle> args) {
  Object os_path = lookup_attr(module, "os", "path");
  return call_method(os_path, function, args);
}

// An empty value is a call that failed, so the result has three states and -1 would pass as true
// in a plain condition.
int truth_of(const Object& value) { return value ? PyObject_IsTrue(value.ptr()) : -1; }

}  // namespace

Object path_join(Handle module, Handle first, const char* second) {
  return os_path_call(module, "join", {first, text(second)});
}

int path_exists(Handle module, Handle path) {
  return truth_of(os_path_call(module, "exists", {path}));
}

int path_isdir(Handle module, Handle path) {
  return truth_of(os_path_call(module, "isdir", {path}));
}

Object path_basename(Handle module, Handle path) {
  return os_path_call(module, "basename", {path});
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
