// The extension module morvath.service.caddor: pytest joined to the job.
#include "caddor/entries/entries.hpp"
#include "caddor/plugin/plugin_class.hpp"
#include "common/entry.hpp"
#include "common/module_functions.hpp"
#include "common/module_names.hpp"

namespace morvath::caddor {

namespace {

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "morvath.service.caddor", nullptr, -1, nullptr,
};

// The names the module binds, in this order; the first import that fails
// fails the module's import with its error.
int bind_names(Handle module) {
  for (const char* name : {"datetime", "json", "os", "shutil", "time", "pytest", "xmltodict"}) {
    if (import_into(module, name) < 0) {
      return -1;
    }
  }
  if (import_from_into(module, "morvath.job", "util") < 0 ||
      import_from_into(module, "morvath.job", "vars") < 0 ||
      import_from_into(module, "morvath.service", "container") < 0) {
    return -1;
  }
  Object plugin_class = make_plugin_class(module);
  if (!plugin_class) {
    return -1;
  }
  if (PyModule_AddObjectRef(module.ptr(), "AutoTestPlugin", plugin_class.ptr()) < 0) {
    return -1;
  }
  if (add_function(module, &collect_pytest_case_def) < 0) {
    return -1;
  }
  return add_function(module, &run_pytest_case_def);
}

}  // namespace

}  // namespace morvath::caddor

PyMODINIT_FUNC PyInit_caddor() {
  using namespace morvath;
  return guarded([] {
    Object module = Object::steal(PyModule_Create(&caddor::module_def));
    if (!module || caddor::bind_names(module) < 0) {
      return Object();
    }
    return module;
  });
}
