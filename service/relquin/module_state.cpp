/*
 * Looks up a module's interned names, treating unfilled ones as an error; an exception already
 * pending is kept rather than replaced by SystemError.
 */
#include "relquin/module_state.hpp"

namespace morvath::relquin {

const Names* names_of(Handle module) noexcept {
  const auto* state = static_cast<const ModuleState*>(PyModule_GetState(module.ptr()));
  if (state == nullptr || !state->names.filled()) {
    if (PyErr_Occurred() == nullptr) {
      PyErr_SetString(PyExc_SystemError, "morvath.service.relquin: the module's state is gone");
    }
    return nullptr;
  }
  return &state->names;
}

}  // namespace morvath::relquin
