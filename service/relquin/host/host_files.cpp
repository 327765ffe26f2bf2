/*
 * Opens files through the module's open and closes them without losing a pending exception.
 */
#include "relquin/host/host_files.hpp"

#include "common/call.hpp"
#include "common/module_names.hpp"
#include "common/pending_error.hpp"

namespace morvath::relquin {

Object open_file(Handle module, Handle path, const char* mode) {
  return call_global(module, "open", {path, text(mode)});
}

Object open_file(Handle module, Handle path, const char* mode, const char* encoding) {
  return call_global(module, "open", {path, text(mode)}, {{"encoding", text(encoding)}});
}

int close_file(Handle file) {
  // Comes before the call because Python code must not run with an exception set.
  PendingError pending;
  Object closed = call_method(file, "close");
  return pending.restore();
}

}  // namespace morvath::relquin
