/*
 * Turns a module object into its state, refusing one whose names are not filled.
 */
#include "caddor/module_state.hpp"

namespace morvath::caddor {

ModuleState* state_of(Handle module) noexcept {
  auto* state = static_cast<ModuleState*>(PyModule_GetState(module.ptr()));
  if (state == nullptr || !state->names.filled()) {
    // An error already set is kept, not replaced by the SystemError.
    if (PyErr_Occurred() == nullptr) {
      PyErr_SetString(PyExc_SystemError, "morvath.service.caddor: the module's state is gone");
    }
    return nullptr;
  }
  return state;
}

}  // namespace morvath::caddor
