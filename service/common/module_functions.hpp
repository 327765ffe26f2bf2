// Module-level functions of the extension modules.
//
// Each is a built-in function whose docstring starts with its text signature
// ("name($module, a, b=None)\n--\n\n" followed by the exact __doc__), so the
// host's introspection shows the exact parameter names. They are bound into
// the module one by one, after the names before them, so the module's
// namespace lists every name in its order of definition.
#pragma once

#include "common/c_function.hpp"
#include "common/object.hpp"

namespace morvath {

// `def` as a built-in function whose __self__ is the module (the worker
// finds every other name through it) and whose __module__ is its name.
Object bound_function(Handle module, PyMethodDef* def);

// Binds `def` into the module under its own name, as bound_function makes it.
int add_function(Handle module, PyMethodDef* def);

// A METH_VARARGS | METH_KEYWORDS function as the method table stores it.
using KeywordFunction = PyObject* (*)(PyObject* module, PyObject* args, PyObject* kwargs);
inline PyCFunction keyword_function(KeywordFunction function) noexcept {
  return c_function(function);
}

}  // namespace morvath
