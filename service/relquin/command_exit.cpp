/*
 * Prints the message, then requests exit status 1; a failed print returns empty before sys.exit is
 * reached.
 */
#include "relquin/command_exit.hpp"

#include "common/module_names.hpp"

namespace morvath::relquin {

Object refuse_command(Handle module, Handle message) {
  if (!call_global(module, "print", {message})) {
    return {};
  }
  Object exited = call_module_function(module, "sys", "exit", {integer(1)});
  return exited ? none() : Object();
}

}  // namespace morvath::relquin
