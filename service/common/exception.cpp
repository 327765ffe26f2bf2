/*
 * Moves the pending exception between the interpreter and an owned object, as one object from 3.12
 * on and as type, value and traceback before.
 */
#include "common/exception.hpp"

namespace morvath {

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
  // The fetched value may not yet be an exception instance. Normalising can replace all three
  // pointers, so they get owners only afterwards.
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

void restore_exception(Object exception) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
  PyErr_SetRaisedException(exception.release());
#else
  Object type = Object::borrow(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())));
  Object traceback = Object::steal(PyException_GetTraceback(exception.ptr()));
  // PyErr_Restore takes over all three references; the traceback may be null.
  PyErr_Restore(type.release(), exception.release(), traceback.release());
#endif
}

bool ordinary_error_pending() noexcept { return PyErr_ExceptionMatches(PyExc_Exception) != 0; }

}  // namespace morvath
