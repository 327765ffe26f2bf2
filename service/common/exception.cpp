#include "common/exception.hpp"

namespace morvath {

Object take_exception() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  Object owned_type = Object::steal(type);
  Object owned_traceback = Object::steal(traceback);
  Object exception = Object::steal(value);
  if (exception && owned_traceback) {
    PyException_SetTraceback(exception.ptr(), owned_traceback.ptr());
  }
  return exception;
}

void restore_exception(Object exception) {
  PyObject* value = exception.release();
  if (value == nullptr) {
    return;
  }
  auto* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
  Py_INCREF(type);
  PyErr_Restore(type, value, PyException_GetTraceback(value));
}

bool ordinary_error_pending() { return PyErr_ExceptionMatches(PyExc_Exception) != 0; }

}  // namespace morvath
