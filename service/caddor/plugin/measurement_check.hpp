// The measurement check of a call report.
#pragma once

#include "caddor/names.hpp"
#include "common/call.hpp"
#include "common/object.hpp"

namespace morvath::caddor {

// Logs one verdict line per entry of vars.MEASURE_DATA and fails `report`
// when an entry counts a failure; the first failing entry names the step
// when no step name is set. 0, or -1 on error (the entries before the
// failing one keep their effects).
int check_measurements(Handle module, const Names& names, Handle plugin, Handle report);

}  // namespace morvath::caddor
