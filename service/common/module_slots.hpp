// The slots of both modules' definitions: the exec function that fills a
// module object, and what the module declares about interpreters.
//
// Process-wide C data: the interpreter keeps a pointer to the table in every
// module object made from it, and it never changes after load.
#pragma once

#include "common/object.hpp"

namespace morvath {

// Whether the module needs the GIL on a free-threaded interpreter (3.13
// on); without it there, the interpreter turns the GIL on when it loads the
// module.
enum class GilUse { kUsed, kNotUsed };

// Exec fills a module object's state and namespace; 0, or -1 with the
// error set.
template <int (*Exec)(PyObject* module), GilUse Gil>
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(Exec)},  // NOLINT
#ifdef Py_mod_multiple_interpreters
    // Every object a module holds lives in its own state and nothing
    // process-wide changes after load, so each interpreter, with a GIL of
    // its own too, gets a copy that shares nothing with the others.
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},  // NOLINT
#endif
#ifdef Py_mod_gil
    {Py_mod_gil, Gil == GilUse::kNotUsed ? Py_MOD_GIL_NOT_USED : Py_MOD_GIL_USED},  // NOLINT
#endif
    {0, nullptr},
};

}  // namespace morvath
