// What a command prints, and how one that cannot go on ends: one line
// printed through the module's print, then sys.exit(1), the host's exit
// request.
#pragma once

#include "common/object.hpp"

namespace morvath::relquin {

// print(line) through the module's print; -1 with an error set. An empty
// line is an earlier failure, whose error stays.
int say(Handle module, Handle line);

// Empty with the exit request (SystemExit) or an error set; None when a
// replaced sys.exit returned, so the command still stops there.
Object refuse_command(Handle module, Handle message);

// refuse_command as a step of a command: 0 when a replaced sys.exit
// returned, -1 with an exception (the exit request included) set.
int stop_with(Handle module, Handle message);

}  // namespace morvath::relquin
