/*
 * Replaces a target folder by a copy of a source folder that is first completed in a staging
 * folder beside the target. copy_over_folder makes the target's parent, opens the staging folder
 * there and passes it to copy_and_swap, which fills "new" and then swaps. Once the staging folder
 * is open, a failure leaves through abandon() and a success through finish(), so one of the two
 * ends the run.
 */
#include "relquin/install/staged_copy.hpp"

#include <fcntl.h>

#include <cerrno>
#include <string>

#include "common/call.hpp"
#include "common/files.hpp"
#include "relquin/archive/descriptor.hpp"
#include "relquin/archive/staged_placement.hpp"
#include "relquin/archive/tree_copy.hpp"
#include "relquin/host/file_system_bytes.hpp"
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

int copy_and_swap(Handle module, Handle source, Handle target, StagingFolder* staging,
                  const std::string& name) {
  Object holder = path_dirname(module, source);
  Object base = holder ? path_basename(module, source) : Object();
  std::string holder_path;
  std::string source_name;
  if (!base || file_system_bytes(holder, &holder_path) < 0 ||
      file_system_bytes(base, &source_name) < 0) {
    return -1;
  }
  const Descriptor source_folder(::open(holder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!source_folder) {
    return raise_file_error(errno, holder);
  }
  // The copy already bears the target's last name inside "new", the same name given to the swap as
  // the entry to replace. With source "/a/src" and failed_at "x/y", the error names "/a/src/x/y".
  std::string failed_at;
  if (const int failed = copy_tree_beneath(source_folder.get(), source_name, staging->new_folder(),
                                           name, &failed_at)) {
    Object where = path_join(module, {source, text(failed_at)});
    return where ? raise_file_error(failed, where) : -1;
  }
  StagedPlacement placement;
  placement.staged = staging->new_folder();
  placement.receiving = staging->place();
  placement.staging = staging->folder();
  placement.old_folder = staging->old_folder();
  placement.replaced = name;
  if (const int failed = place_staged(placement, &staging->journal(), &failed_at)) {
    return raise_file_error(failed, target);
  }
  return 0;
}

}  // namespace

int copy_over_folder(Handle module, Handle source, Handle target) {
  Object parent = holding_folder(module, target);
  Object name = parent ? path_basename(module, target) : Object();
  // For a target "/srv/app" this gives ".app.update-". open() clears leftovers by prefix, so the
  // name in it keeps other targets' staging folders apart.
  Object prefix = name ? Object::steal(PyUnicode_FromFormat(".%S.update-", name.ptr())) : Object();
  std::string encoded_prefix;
  std::string encoded_name;
  if (!prefix || file_system_bytes(prefix, &encoded_prefix) < 0 ||
      file_system_bytes(name, &encoded_name) < 0) {
    return -1;
  }
  StagingFolder staging;
  if (staging.open(parent, encoded_prefix.c_str()) < 0) {
    return -1;
  }
  if (copy_and_swap(module, source, target, &staging, encoded_name) < 0) {
    return staging.abandon(module);
  }
  return staging.finish(module);
}

}  // namespace morvath::relquin
