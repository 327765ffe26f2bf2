// The extension module morvath.service.relquin: versioned releases of
// script folders on the platform's release server.
#include "common/entry.hpp"
#include "common/module_functions.hpp"
#include "common/module_names.hpp"
#include "common/module_slots.hpp"
#include "relquin/forge/release_download.hpp"
#include "relquin/forge/release_publishing.hpp"
#include "relquin/install/folder_download.hpp"
#include "relquin/install/interactive_update.hpp"
#include "relquin/module_state.hpp"
#include "relquin/publish/git_discovery.hpp"
#include "relquin/publish/package.hpp"
#include "relquin/publish/version_file.hpp"
#include "relquin/publish/version_numbering.hpp"

namespace morvath::relquin {

namespace {

// The module's functions, in their order of definition. Only their
// addresses are taken here, which are fixed at load; the definitions are
// process-wide C data that every module object's functions point to.
// NOLINTNEXTLINE(cppcoreguidelines-interfaces-global-init)
PyMethodDef* const kFunctions[] = {
    &kGetGitRemoteUrl,    &kIsGitRepo,      &kIsGitRepoAccessible,  &kFindGitRepo,
    &kCreateVersionFile,  &kGetNextVersion, &kCreateRelquinRelease, &kPackage,
    &kDownloadAndExtract, &kGetVersions,    &kDownloadTar,          &kUpdate,
};

// The names the module binds, in this order; the first import that fails
// fails the module's import with its error.
int bind_names(Handle module) {
  for (const char* name : {"datetime", "os", "re", "shutil", "sys", "tarfile", "requests"}) {
    if (import_into(module, name) < 0) {
      return -1;
    }
  }
  if (import_from_into(module, "morvath.job", "vars") < 0 ||
      PyModule_AddStringConstant(module.ptr(), "RELQUIN_RELEASE_REPO", "admin/release") < 0) {
    return -1;
  }
  for (PyMethodDef* def : kFunctions) {
    if (def != nullptr && add_function(module, def) < 0) {
      return -1;
    }
  }
  return 0;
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
  return state == nullptr ? 0 : visit_names(state->names, visit, arg);
}

int clear_module(PyObject* module) noexcept {
  ModuleState* state = raw_state(module);
  if (state != nullptr) {
    clear_names(&state->names);
  }
  return 0;
}

void free_module(void* module) noexcept { clear_module(static_cast<PyObject*>(module)); }

// The GIL is not used: the state's names are written once, before the module
// is seen, and only read afterwards; what the functions read without a
// reference of their own is theirs alone; the archive writer's threads run
// without the interpreter (ARCHITECTURE.md, "Isolation").
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "morvath.service.relquin",                    // m_name
    nullptr,                                      // m_doc
    sizeof(ModuleState),                          // m_size
    nullptr,                                      // m_methods: bound one by one, in order
    module_slots<exec_module, GilUse::kNotUsed>,  // m_slots
    traverse_module,                              // m_traverse
    clear_module,                                 // m_clear
    free_module,                                  // m_free
};

}  // namespace

}  // namespace morvath::relquin

PyMODINIT_FUNC PyInit_relquin() { return PyModuleDef_Init(&morvath::relquin::module_def); }
