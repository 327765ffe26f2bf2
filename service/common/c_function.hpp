// Functions of any of the C API's calling conventions, as the PyCFunction
// that a PyMethodDef holds; ml_flags tells the interpreter the real type.
#pragma once

#include "common/object.hpp"

namespace morvath {

// The cast goes through void (*)(), the one function type that converts to
// and from every other without a warning about incompatible types.
template <typename Function>
PyCFunction c_function(Function* function) noexcept {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

}  // namespace morvath
