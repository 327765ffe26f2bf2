#include "caddor/entries/pytest_session.hpp"

#include "caddor/cases/stored_index.hpp"
#include "caddor/module_state.hpp"
#include "common/call.hpp"
#include "common/module_names.hpp"

namespace morvath::caddor {

Object run_pytest_main(Handle module, Handle arguments, Handle plugin) {
  Object plugins = Object::steal(Py_BuildValue("[O]", plugin.ptr()));
  if (!plugins) {
    return {};
  }
  Object exit_status =
      call_module_function(module, "pytest", "main", {arguments}, {{"plugins", plugins}});
  // The entry's self is the module, whose state is always there.
  auto* state = static_cast<ModuleState*>(PyModule_GetState(module.ptr()));
  if (state != nullptr) {
    forget_stored_index(&state->stored_index);
  }
  return exit_status;
}

Object test_path_with(Handle module, const char* suffix) {
  Object prefix = str(lookup_attr(module, "vars", "TEST_PATH"));
  Object ending = text(suffix);
  if (!prefix || !ending) {
    return {};
  }
  return concat(prefix, ending);
}

}  // namespace morvath::caddor
