// Text from elsewhere made safe for the operator's terminal.
//
// A server's status reason or any message built from its replies may hold
// terminal control sequences: an escape that erases the line and a
// carriage return could draw a false "Success:" over an "Error:". Printed
// lines show every control character escaped instead, as the host's repr()
// shows it, so that the line says exactly what came.
#pragma once

#include "common/object.hpp"

namespace morvath::relquin {

// str(value) with each C0 control character, DEL and C1 control character
// written as "\t", "\n", "\r" or "\xNN"; the same text when it holds none.
Object with_controls_escaped(Handle value);

}  // namespace morvath::relquin
