// The extension module morvath.service.relquin: versioned releases of
// script folders on the platform's release server.
#include "common/entry.hpp"
#include "common/module_functions.hpp"
#include "common/module_names.hpp"
#include "relquin/forge/release_download.hpp"
#include "relquin/forge/release_publishing.hpp"
#include "relquin/install/folder_download.hpp"
#include "relquin/install/interactive_update.hpp"
#include "relquin/publish/git_discovery.hpp"
#include "relquin/publish/package.hpp"
#include "relquin/publish/version_file.hpp"
#include "relquin/publish/version_numbering.hpp"

namespace morvath::relquin {

namespace {

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "morvath.service.relquin", nullptr, -1, nullptr,
};

// The module's functions, in their order of definition. Only their
// addresses are taken here, which are fixed at load.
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

}  // namespace

}  // namespace morvath::relquin

PyMODINIT_FUNC PyInit_relquin() {
  using namespace morvath;
  return guarded([] {
    Object module = Object::steal(PyModule_Create(&relquin::module_def));
    if (!module || relquin::bind_names(module) < 0) {
      return Object();
    }
    return module;
  });
}
