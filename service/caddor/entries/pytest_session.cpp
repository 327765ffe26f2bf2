/*
 * Runs pytest with a single plugin object attached and derives a run's output paths from
 * TEST_PATH.
 */
#include "caddor/entries/pytest_session.hpp"

#include "common/call.hpp"
#include "common/module_names.hpp"

namespace morvath::caddor {

Object run_pytest_main(Handle module, Handle arguments, Handle plugin) {
  Object plugins = Object::steal(Py_BuildValue("[O]", plugin.ptr()));
  if (!plugins) {
    return {};
  }
  return call_module_function(module, "pytest", "main", {arguments}, {{"plugins", plugins}});
}

Object test_path_with(Handle module, const char* suffix) {
  Object prefix = str(lookup_attr(module, "vars", "TEST_PATH"));
  Object ending = text(suffix);
  if (!prefix || !ending) {
    return {};
  }
  // No separator is added: "/tmp/run" with "-xml-report.xml" gives "/tmp/run-xml-report.xml", a
  // sibling and not a child.
  return concat(prefix, ending);
}

}  // namespace morvath::caddor
