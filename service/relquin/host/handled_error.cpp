/*
 * Swaps the pending exception in as the handled one and back out on destruction, so nested objects
 * must end in reverse order of creation.
 */
#include "relquin/host/handled_error.hpp"

#include "common/exception.hpp"

namespace morvath::relquin {

HandledError::HandledError() : error_(take_exception()) {
  PyErr_GetExcInfo(&saved_type_, &saved_value_, &saved_traceback_);
  auto* type = reinterpret_cast<PyObject*>(Py_TYPE(error_.ptr()));
  Py_INCREF(type);
  PyErr_SetExcInfo(type, Object::borrow(error_).release(), PyException_GetTraceback(error_.ptr()));
}

HandledError::~HandledError() { PyErr_SetExcInfo(saved_type_, saved_value_, saved_traceback_); }

}  // namespace morvath::relquin
