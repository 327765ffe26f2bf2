// What each module object of morvath.service.relquin keeps for itself: the
// interned names of its library, so that a re-imported copy or one in a
// sub-interpreter shares no objects with another.
#pragma once

#include "common/object.hpp"
#include "relquin/names.hpp"

namespace morvath::relquin {

// The interpreter hands it over zeroed, which is the empty state; the exec
// slot fills it.
struct ModuleState {
  Names names;
};

// The interned names of `module` (a function's self); null with the error
// set when the module's state is gone, as after the module was cleared.
const Names* names_of(Handle module) noexcept;

}  // namespace morvath::relquin
