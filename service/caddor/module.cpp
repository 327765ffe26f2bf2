// The extension module morvath.service.caddor: pytest joined to the job.
#include "caddor/entries/entries.hpp"
#include "caddor/module_state.hpp"
#include "caddor/plugin/plugin_class.hpp"
#include "common/entry.hpp"
#include "common/module_functions.hpp"
#include "common/module_names.hpp"
#include "common/module_slots.hpp"

namespace morvath::caddor {

namespace {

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

ModuleState* raw_state(PyObject* module) noexcept {
  return static_cast<ModuleState*>(PyModule_GetState(module));
}

int exec_module(PyObject* module) noexcept {
  ModuleState* state = raw_state(module);
  if (state == nullptr || fill_names(&state->names) < 0) {
    return -1;
  }
  Object bound =
      Object::steal(guarded([module] { return bind_names(module) < 0 ? Object() : none(); }));
  return bound ? 0 : -1;
}

int traverse_module(PyObject* module, visitproc visit, void* arg) noexcept {
  const ModuleState* state = raw_state(module);
  if (state == nullptr) {
    return 0;
  }
  return visit_names(state->names, visit, arg);
}

int clear_module(PyObject* module) noexcept {
  ModuleState* state = raw_state(module);
  if (state != nullptr) {
    clear_names(&state->names);
  }
  return 0;
}

void free_module(void* module) noexcept { clear_module(static_cast<PyObject*>(module)); }

// The GIL is used: the stored-list index in the state changes on every case
// setup, in steps that call back into the interpreter, and the hooks read
// the job's shared case list through borrowed references; both rely on the
// GIL (ARCHITECTURE.md, "Isolation").
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "morvath.service.caddor",                  // m_name
    nullptr,                                   // m_doc
    sizeof(ModuleState),                       // m_size
    nullptr,                                   // m_methods: bound one by one, in order
    module_slots<exec_module, GilUse::kUsed>,  // m_slots
    traverse_module,                           // m_traverse
    clear_module,                              // m_clear
    free_module,                               // m_free
};

}  // namespace

}  // namespace morvath::caddor

PyMODINIT_FUNC PyInit_caddor() { return PyModuleDef_Init(&morvath::caddor::module_def); }
