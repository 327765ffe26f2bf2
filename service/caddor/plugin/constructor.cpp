/*
 * Equips a new plugin instance, finding vars and container through the module at each
 * construction. The first failing step ends it, and attributes set before that stay on the
 * instance.
 */
#include "caddor/plugin/constructor.hpp"

#include "common/entry.hpp"
#include "common/module_names.hpp"
#include "common/python_method.hpp"

namespace morvath::caddor {

namespace {

// container.Container(name) with the container named by the argument when it
// is true in the host's truth test, else by vars.CONTAINER_NAME.
Object make_container(Handle module, Handle api_container_name) {
  // None and "" both count as no name here and lead to vars.CONTAINER_NAME.
  const int named = PyObject_IsTrue(api_container_name.ptr());
  if (named < 0) {
    return {};
  }
  Object name;
  if (named != 0) {
    name = Object::borrow(api_container_name);
  } else {
    name = lookup_attr(module, "vars", "CONTAINER_NAME");
    if (!name) {
      return {};
    }
  }
  Object container_class = lookup_attr(module, "container", "Container");
  if (!container_class) {
    return {};
  }
  return call(container_class, {name});
}

Object init(Handle module, Handle self, Handle api_container_name) {
  Object log = lookup_attr(module, "vars", "EVENT_LOGGER");
  // The argument is stored as passed, not the fallback name, because report_skip later tests it to
  // choose between print and the log.
  if (!log || setattr(self, "log", log) < 0 ||
      setattr(self, "api_container_name", api_container_name) < 0) {
    return {};
  }
  Object ctn = make_container(module, api_container_name);
  if (!ctn || setattr(self, "ctn", ctn) < 0) {
    return {};
  }
  // Each instance gets its own list, which filter_collection appends to.
  Object test_cases = Object::steal(PyList_New(0));
  if (!test_cases || setattr(self, "test_cases", test_cases) < 0) {
    return {};
  }
  return none();
}

}  // namespace

PyObject* init_plugin(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
  if (!check_arity("__init__", nargs, 2)) {
    return nullptr;
  }
  return guarded([&] { return init(module, args[0], args[1]); });
}

}  // namespace morvath::caddor
