#include "relquin/publish/version_file.hpp"

#include "common/module_functions.hpp"
#include "common/module_names.hpp"
#include "relquin/host/archive_file.hpp"
#include "relquin/host/host_files.hpp"
#include "relquin/host/local_time.hpp"

namespace morvath::relquin {

namespace {

// The stamp's text: four labelled lines, each ended by "\n".
Object stamp_text(Handle module, Handle folder_path, Handle version, Handle created_time) {
  Object environ = lookup_attr(module, "os", "environ");
  Object packager = call_method(environ, "get", {text("USER"), text("unknown")});
  if (!packager) {
    return {};
  }
  return Object::steal(
      PyUnicode_FromFormat("Folder: %S\nVersion: %S\nCreated Time: %S\n"
                           "Packaged By: %S\n",
                           folder_path.ptr(), version.ptr(), created_time.ptr(), packager.ptr()));
}

// Writes `content` in one call; the file is closed also when writing fails.
// A symbolic link at the path (the folder is the operator's, its stamp may
// point anywhere) is refused before anything is written.
int write_whole(Handle module, Handle path, Handle content) {
  Object written = using_file(open_without_following(module, path, "w", "utf-8"),
                              [&](Handle file) { return call_method(file, "write", {content}); });
  return written ? 0 : -1;
}

Object create_version_file(Handle module, Handle folder_path, Handle version, Handle created_time) {
  Object version_file = path_join(module, folder_path, "version.txt");
  if (!version_file) {
    return {};
  }
  Object stamped_time = created_time == Py_None ? local_now_text(module, "%Y-%m-%d %H:%M:%S")
                                                : Object::borrow(created_time);
  Object content = stamped_time ? stamp_text(module, folder_path, version, stamped_time) : Object();
  if (!content || write_whole(module, version_file, content) < 0) {
    return {};
  }
  return version_file;
}

constexpr FunctionParameters kParameters{
    "create_version_file", {"folder_path", "version", "created_time"}, 2};

}  // namespace

PyMethodDef kCreateVersionFile = module_function<kParameters, create_version_file>(
    "create_version_file($module, folder_path, version, created_time=None)\n--\n\n");

}  // namespace morvath::relquin
