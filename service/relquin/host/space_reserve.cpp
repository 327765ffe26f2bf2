/*
 * Turns the error number from check_free_space into a Python exception, with a message of its own
 * for ENOSPC.
 */
#include "relquin/host/space_reserve.hpp"

#include <cerrno>
#include <cstring>

#include "relquin/archive/free_space.hpp"

namespace morvath::relquin {

int keep_space_reserve(int fd, std::uint64_t more_bytes, Handle filename) {
  std::uint64_t reserve = 0;
  const int failed = check_free_space(fd, more_bytes, &reserve);
  if (failed == 0) {
    return 0;
  }
  if (failed != ENOSPC) {
    // The number arrives as a return value, while the call below reads errno.
    errno = failed;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename.ptr());
    return -1;
  }
  Object message = Object::steal(
      PyUnicode_FromFormat("%s: writing on would leave less than the reserve of %llu bytes free",
                           std::strerror(ENOSPC), static_cast<unsigned long long>(reserve)));
  Object error = message ? Object::steal(PyObject_CallFunction(PyExc_OSError, "iOO", ENOSPC,
                                                               message.ptr(), filename.ptr()))
                         : Object();
  if (error) {
    // Calling OSError with an error number can yield a subclass, so the type is taken from the
    // object itself.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  }
  return -1;
}

}  // namespace morvath::relquin
