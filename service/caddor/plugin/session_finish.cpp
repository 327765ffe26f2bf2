// At the end of a session: the stored case list, with everything the run
// recorded in it, goes to "<TEST_PATH>-testcase-info.json".
#include "caddor/cases/stored_cases.hpp"
#include "caddor/entries/pytest_session.hpp"
#include "caddor/module_state.hpp"
#include "caddor/plugin/hook_workers.hpp"
#include "caddor/results/file_replacement.hpp"
#include "common/call.hpp"
#include "common/entry.hpp"
#include "common/module_names.hpp"
#include "common/python_method.hpp"

namespace morvath::caddor {

namespace {

// The whole text is made first, so a value JSON cannot represent raises
// before any file is touched; the text is what json.dump(cases, f,
// indent=4) writes. It goes to a new file renamed over the old one, so a
// link planted at the path is replaced, not written through, and a failed
// write leaves the earlier file whole.
int write_case_file(Handle module, Handle path, Handle cases) {
  Object indent = integer(4);
  if (!indent) {
    return -1;
  }
  Object content = call_module_function(module, "json", "dumps", {cases}, {{"indent", indent}});
  return content ? replace_file(path, content) : -1;
}

Object finish(Handle module, ModuleState* state, Handle plugin) {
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
