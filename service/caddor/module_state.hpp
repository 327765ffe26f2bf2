// What each module object of morvath.service.caddor keeps for itself.
//
// A re-import or a sub-interpreter makes a module object of its own, with
// its own AutoTestPlugin class; the hooks' workers are bound to their
// module object and reach its state from there, so copies share nothing.
#pragma once

#include "caddor/names.hpp"
#include "common/object.hpp"

namespace morvath::caddor {

// The interpreter hands it over zeroed, which is the empty state; the exec
// slot fills the names. What a run gathers stays on its plugin instance.
struct ModuleState {
  Names names;
};

// The state of `module` (a worker's self), filled; null with the error set
// when it is not, as after the module was cleared.
ModuleState* state_of(Handle module) noexcept;

}  // namespace morvath::caddor
