/*
 * Finishes a with block whose body raised: the pending exception is taken out, handed to __exit__,
 * then dropped, raised again, or kept as context of a new error.
 */
#include "common/context.hpp"

#include "common/exception.hpp"

namespace morvath::detail {

Object exit_after_error(Handle exit_method) {
  Object error = take_exception();
  Object traceback = Object::steal(PyException_GetTraceback(error.ptr()));
  Handle type = reinterpret_cast<PyObject*>(Py_TYPE(error.ptr()));
  Object suppressed = call(exit_method, {type, error, traceback ? Handle(traceback) : Py_None});
  if (!suppressed) {
    // The error of __exit__ goes on, with the block's error as its context.
    Object exit_error = take_exception();
    // PyException_SetContext takes over the reference, so error gives up its own here.
    PyException_SetContext(exit_error.ptr(), error.release());
    restore_exception(std::move(exit_error));
    return {};
  }
  const int swallowed = PyObject_IsTrue(suppressed.ptr());
  if (swallowed < 0) {
    return {};
  }
  if (swallowed != 0) {
    return none();
  }
  restore_exception(std::move(error));
  return {};
}

}  // namespace morvath::detail
