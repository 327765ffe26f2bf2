// Methods of classes made by the extension modules.
//
// pytest's plugin manager reads a hook's parameter names from the function's
// code object and takes hook options from attributes set on the function, and
// it accepts a hook wrapper only when the function is a generator function.
// None of that works with built-in functions, so every method of such a
// class is a real Python function: a trampoline of one or two lines, compiled
// from source when the module is imported, whose only statement hands its
// arguments to a C++ worker. All logic stays in the worker.
#pragma once

#include "common/object.hpp"

namespace morvath {

struct MethodSpec {
  // The method's name, as the class body would define it.
  const char* name;
  // Its parameter list exactly as in a def statement, "self" first,
  // defaults written as source: "self, api_container_name=None".
  const char* parameters;
  // The exact __doc__, or nullptr for none.
  const char* doc;
  // The worker, a METH_FASTCALL function called with the parameters in
  // order; for a hook wrapper, with the wrapper's outcome after them.
  PyMethodDef* worker;
  // An old-style hook wrapper: `outcome = yield`, then the worker call.
  bool hook_wrapper;
};

// A new function object for the method, with private globals holding only
// the builtins and the worker (bound to `module`), `__module__` the module's
// name and `__qualname__` class_name + "." + name.
Object make_method(Handle module, const char* class_name, const MethodSpec& spec);

// A fresh globals mapping holding only the builtins.
Object builtins_only_globals();

// Runs `source` (one def statement) in `globals` and takes the function it
// defines under `name` back out of them; empty with the error set.
Object function_from_source(const char* source, const char* filename, const char* name,
                            Handle globals);

// For workers: checks that a fast call received exactly `expected`
// positional arguments; raises the host's TypeError (returns false) if not.
bool check_arity(const char* function, Py_ssize_t given, Py_ssize_t expected);

}  // namespace morvath
