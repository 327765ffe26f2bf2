#include "common/pending_error.hpp"

namespace morvath {

namespace {

// The exception currently set, normalised, with its traceback attached;
// the error indicator is cleared.
Object take_exception() noexcept {
#if PY_VERSION_HEX >= 0x030C0000
  return Object::steal(PyErr_GetRaisedException());
#else
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) {
    return {};
  }
  PyErr_NormalizeException(&type, &value, &traceback);
  Object owned_type = Object::steal(type);
  Object owned_traceback = Object::steal(traceback);
  Object exception = Object::steal(value);
  if (exception && owned_traceback) {
    PyException_SetTraceback(exception.ptr(), owned_traceback.ptr());
  }
  return exception;
#endif
}

void set_exception(Object exception) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
  PyErr_SetRaisedException(exception.release());
#else
  Object type = Object::borrow(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())));
  Object traceback = Object::steal(PyException_GetTraceback(exception.ptr()));
  PyErr_Restore(type.release(), exception.release(), traceback.release());
#endif
}

}  // namespace

PendingError::PendingError() noexcept : exception_(take_exception()) {}

int PendingError::restore() noexcept {
  if (!exception_) {
    return PyErr_Occurred() != nullptr ? -1 : 0;
  }
  Object later = take_exception();
  if (!later) {
    set_exception(std::move(exception_));
    return -1;
  }
  if (later != exception_) {
    PyException_SetContext(later.ptr(), exception_.release());
  }
  exception_ = Object();
  set_exception(std::move(later));
  return -1;
}

}  // namespace morvath
