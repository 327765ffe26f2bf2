// How a command that cannot go on ends: one line printed through the
// module's print, then sys.exit(1), the host's exit request.
#pragma once

#include "common/object.hpp"

namespace morvath::relquin {

// Empty with the exit request (SystemExit) or an error set; None when a
// replaced sys.exit returned, so the command still stops there.
Object refuse_command(Handle module, Handle message);

}  // namespace morvath::relquin
