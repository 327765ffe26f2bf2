/*
 * Parks the current exception and sets it again after cleanup, merging it with one raised
 * meanwhile.
 */
#include "common/pending_error.hpp"

#include "common/exception.hpp"

namespace morvath {

PendingError::PendingError() noexcept {
  if (PyErr_Occurred() != nullptr) {
    exception_ = take_exception();
  }
}

int PendingError::restore() noexcept {
  if (!exception_) {
    return PyErr_Occurred() != nullptr ? -1 : 0;
  }
  if (PyErr_Occurred() == nullptr) {
    restore_exception(std::move(exception_));
    return -1;
  }
  Object later = take_exception();
  // Linking an exception to itself would make a loop. SetContext steals its second argument, hence
  // release().
  if (later != exception_) {
    PyException_SetContext(later.ptr(), exception_.release());
  }
  exception_ = Object();
  restore_exception(std::move(later));
  return -1;
}

}  // namespace morvath
