#include "relquin/install/staged_copy.hpp"

#include "common/call.hpp"
#include "common/module_names.hpp"
#include "common/pending_error.hpp"
#include "relquin/host/host_files.hpp"
#include "relquin/install/staging_folder.hpp"

namespace morvath::relquin {

namespace {

// The folder that holds the target, made when missing.
Object holding_folder(Handle module, Handle target) {
  Object parent = path_dirname(module, target);
  if (!parent || make_folders_when_missing(module, parent, FolderThere::kFolder) < 0) {
    return {};
  }
  return parent;
}

int rename_entry(Handle module, Handle from, Handle to) {
  return call_module_function(module, "os", "rename", {from, to}) ? 0 : -1;
}

// Puts the copy in the target's place, the old target (if any) aside.
int swap_in(Handle module, Handle copy, Handle target, Handle staging) {
  const int had_target = path_lexists(module, target);
  if (had_target < 0) {
    return -1;
  }
  Object aside = path_join(module, staging, "old");
  if (!aside || (had_target > 0 && rename_entry(module, target, aside) < 0)) {
    return -1;
  }
  if (rename_entry(module, copy, target) == 0) {
    return 0;
  }
  if (had_target > 0) {
    PendingError pending;
    rename_entry(module, aside, target);
    return pending.restore();
  }
  return -1;
}

int copy_and_swap(Handle module, Handle source, Handle target, Handle staging) {
  Object copy = path_join(module, staging, "copy");
  Object copytree = copy ? lookup_attr(module, "shutil", "copytree") : Object();
  if (!copytree || !call(copytree, {source, copy}, {{"symlinks", Py_True}})) {
    return -1;
  }
  return swap_in(module, copy, target, staging);
}

}  // namespace

int copy_over_folder(Handle module, Handle source, Handle target) {
  Object parent = holding_folder(module, target);
  Object name = parent ? path_basename(module, target) : Object();
  Object prefix = name ? Object::steal(PyUnicode_FromFormat(".%S.update-", name.ptr())) : Object();
  Object staging = prefix ? make_staging_folder(parent, prefix) : Object();
  if (!staging) {
    return -1;
  }
  if (copy_and_swap(module, source, target, staging) < 0) {
    discard_staging_folder(module, staging);
    return -1;
  }
  return remove_tree(module, staging, TreeErrors::kRaise);
}

}  // namespace morvath::relquin
