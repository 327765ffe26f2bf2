// Module-level functions of the extension modules.
//
// Each is a built-in function whose docstring starts with its text signature
// ("name($module, a, b=None)\n--\n\n" followed by the exact __doc__), so the
// host's introspection shows the exact parameter names. They are bound into
// the module one by one, after the names before them, so the module's
// namespace lists every name in its order of definition.
#pragma once

#include "common/object.hpp"

namespace morvath {

// Binds `def` into the module under its own name, as a function whose
// __self__ is the module (the worker finds every other name through it).
int add_function(Handle module, PyMethodDef* def);

// A METH_VARARGS | METH_KEYWORDS function as the method table stores it.
using KeywordFunction = PyObject* (*)(PyObject* module, PyObject* args, PyObject* kwargs);
inline PyCFunction keyword_function(KeywordFunction function) noexcept {
  // Through void (*)(), the one function type that any other converts to
  // without a warning; the interpreter calls it back with its real type.
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

}  // namespace morvath
