/*
 * Moves the pending exception into the handled-exception slot for the object's lifetime, then puts
 * the earlier one back.
 */
#include "relquin/handled_error.hpp"

namespace morvath::relquin {

namespace {

Object take_exception() {
#if PY_VERSION_HEX >= 0x030C0000
  return Object::steal(PyErr_GetRaisedException());
#else
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // The fetched value may not be an instance yet, so it is normalized and given its traceback
  // before the other two references are dropped.
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback != nullptr && value != nullptr) {
    PyException_SetTraceback(value, traceback);
  }
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return Object::steal(value);
#endif
}

}  // namespace

HandledError::HandledError() : error_(take_exception()) {
  PyErr_GetExcInfo(&saved_type_, &saved_value_, &saved_traceback_);
  auto* type = reinterpret_cast<PyObject*>(Py_TYPE(error_.ptr()));
  // PyErr_SetExcInfo steals its three references, so the type needs one of its own.
  Py_INCREF(type);
  PyErr_SetExcInfo(type, Object::borrow(error_).release(), PyException_GetTraceback(error_.ptr()));
}

HandledError::~HandledError() { PyErr_SetExcInfo(saved_type_, saved_value_, saved_traceback_); }

}  // namespace morvath::relquin
