#include "relquin/host/command_exit.hpp"

#include "common/module_names.hpp"

namespace morvath::relquin {

int say(Handle module, Handle line) {
  // Nothing is looked up while an earlier failure is pending.
  return line && call_global(module, "print", {line}) ? 0 : -1;
}

Object refuse_command(Handle module, Handle message) {
  if (say(module, message) < 0) {
    return {};
  }
  Object exited = call_module_function(module, "sys", "exit", {integer(1)});
  return exited ? none() : Object();
}

int stop_with(Handle module, Handle message) { return refuse_command(module, message) ? 0 : -1; }

}  // namespace morvath::relquin
