/*
 * Converts paths for system calls and turns errno into a host exception, so raise_for_path must
 * run before anything else changes errno.
 */
#include "caddor/results/system_path.hpp"

#include <unistd.h>

namespace morvath::caddor {

Object system_path(Handle path) {
  PyObject* encoded = nullptr;
  if (PyUnicode_FSConverter(path.ptr(), &encoded) == 0) {
    return {};
  }
  return Object::steal(encoded);
}

int raise_for_path(Handle path) noexcept {
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
  return -1;
}

uid_t caller() noexcept { return ::geteuid(); }

}  // namespace morvath::caddor
