// At the end of a session: the stored case list, with everything the run
// recorded in it, goes to "<TEST_PATH>-testcase-info.json".
#include "caddor/cases/stored_cases.hpp"
#include "caddor/cases/stored_index.hpp"
#include "caddor/entries/pytest_session.hpp"
#include "caddor/module_state.hpp"
#include "caddor/plugin/hook_workers.hpp"
#include "common/call.hpp"
#include "common/context.hpp"
#include "common/entry.hpp"
#include "common/module_names.hpp"
#include "common/python_method.hpp"

namespace morvath::caddor {

namespace {

// The whole text is made before the file is opened, so a value JSON cannot
// represent raises without touching a file written earlier. The text is
// what json.dump(cases, f, indent=4) writes.
int write_case_file(Handle module, Handle path, Handle cases) {
  Object indent = integer(4);
  if (!indent) {
    return -1;
  }
  Object content = call_module_function(module, "json", "dumps", {cases}, {{"indent", indent}});
  if (!content) {
    return -1;
  }
  Object mode = text("w");
  if (!mode) {
    return -1;
  }
  Object file = call_global(module, "open", {path, mode});
  if (!file) {
    return -1;
  }
  Object written =
      with_context(file, [&](Handle opened) { return call_method(opened, "write", {content}); });
  return written ? 0 : -1;
}

Object finish(Handle module, ModuleState* state, Handle plugin) {
  forget_stored_index(&state->stored_index);
  Object test_path = lookup_attr(module, "vars", "TEST_PATH");
  const int set = truth(test_path);
  if (set < 0) {
    return {};
  }
  if (set == 0) {
    return none();
  }
  Object path = test_path_with(module, "-testcase-info.json");
  if (!path) {
    return {};
  }
  Object cases = stored_case_list(state->names, plugin);
  const int present = truth(cases);
  if (present < 0) {
    return {};
  }
  if (present == 0) {
    return none();
  }
  if (write_case_file(module, path, cases) < 0) {
    return {};
  }
  return none();
}

}  // namespace

PyObject* finish_session(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
  if (!check_arity("pytest_sessionfinish", nargs, 3)) {
    return nullptr;
  }
  ModuleState* state = state_of(module);
  if (state == nullptr) {
    return nullptr;
  }
  return guarded([&] { return finish(module, state, args[0]); });
}

}  // namespace morvath::caddor
