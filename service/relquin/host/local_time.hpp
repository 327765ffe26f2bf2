// The local clock, read through the module's own datetime so that a
// replaced datetime (a frozen clock in tests) takes effect.
#pragma once

#include "common/object.hpp"

namespace morvath::relquin {

// datetime.datetime.now()
Object local_now(Handle module);

// datetime.datetime.now().strftime(format)
Object local_now_text(Handle module, const char* format);

}  // namespace morvath::relquin
