/*
 * Gets a package's folder text by going from two path objects to a checked descriptor, then to a
 * host text file, then to its lines. The descriptor steps report plain errno values, which one
 * function turns into an exception naming the joined path. After that an empty Object means an
 * error is already set, and each step passes it on.
 */
#include "relquin/install/version_stamp_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/call.hpp"
#include "common/files.hpp"
#include "relquin/archive/confined_writer.hpp"
#include "relquin/archive/path_resolution.hpp"
#include "relquin/host/file_system_bytes.hpp"
#include "relquin/host/host_files.hpp"
#include "relquin/module_state.hpp"
#include "relquin/names.hpp"

namespace morvath::relquin {

namespace {

using names::kFolderLabel;

// version.txt of the package folder, opened without following links: a
// regular file of at most kMostStampBytes. 0, or an errno value (EFBIG for
// a larger file).
int open_stamp(const std::string& update_folder, const std::string& package_name,
               Descriptor* stamp) {
  std::vector<std::string> package;
  if (!split_name(package_name, &package)) {
    return EXDEV;
  }
  // O_PATH is enough: this descriptor is only the starting point for the walk below and is never
  // read.
  const Descriptor root(
      ::open(update_folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) {
    return errno;
  }
  Descriptor folder;
  if (const int failed = open_folder_beneath(root.get(), package, false, &folder)) {
    return failed;
  }
  // O_NONBLOCK: a pipe standing there must not hold the open.
  Descriptor file(
      ::openat(folder.get(), "version.txt", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) {
    return errno;
  }
  // The checks look at the open descriptor, not the name, so they hold for the very file that is
  // read later even if the name is replaced meanwhile.
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    return errno;
  }
  if (S_ISDIR(status.st_mode)) {
    return EISDIR;
  }
  if (!S_ISREG(status.st_mode)) {
    return EINVAL;
  }
  if (status.st_size > kMostStampBytes) {
    return EFBIG;
  }
  *stamp = std::move(file);
  return 0;
}

Object raise_unopened(Handle module, Handle update_folder, Handle package_name, int failed) {
  Object version_txt = path_join(module, {update_folder, package_name, text("version.txt")});
  if (!version_txt) {
    return {};
  }
  if (failed == EFBIG) {
    PyErr_Format(PyExc_ValueError, "%R is larger than %ld bytes", version_txt.ptr(),
                 kMostStampBytes);
    return {};
  }
  // Set only now, since the join above may have changed errno; the value picks the OSError
  // subclass, so ENOENT raises FileNotFoundError.
  errno = failed;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, version_txt.ptr());
  return {};
}

Object read_whole(Handle module, Handle update_folder, Handle package_name) {
  std::string folder_bytes;
  std::string package_bytes;
  if (file_system_bytes(update_folder, &folder_bytes) < 0 ||
      file_system_bytes(package_name, &package_bytes) < 0) {
    return {};
  }
  Descriptor stamp;
  if (const int failed = open_stamp(folder_bytes, package_bytes, &stamp)) {
    return raise_unopened(module, update_folder, package_name, failed);
  }
  // Until the open succeeds, stamp still owns the descriptor and closes it on the early return;
  // afterwards it must let go, or the same number would be closed twice.
  Object number = integer(stamp.get());
  Object file = number ? open_file(module, number, "r") : Object();
  if (!file) {
    return {};
  }
  stamp.release();  // the host's file closes it now
  // Read whole, as the host reads a text file: its size was bounded above.
  return using_file(file, [](Handle opened) { return call_method(opened, "read"); });
}

}  // namespace

Object read_stamped_folder(Handle module, Handle update_folder, Handle package_name) {
  const Names* names = names_of(module);
  if (names == nullptr) {
    return {};
  }
  Object content = read_whole(module, update_folder, package_name);
  Object lines = content ? call_method(content, "split", {text("\n")}) : Object();
  Object iterator = lines ? Object::steal(PyObject_GetIter(lines.ptr())) : Object();
  if (!iterator) {
    return {};
  }
  while (Object line = Object::steal(PyIter_Next(iterator.ptr()))) {
    Object labelled = call_method(line, "startswith", {(*names)[kFolderLabel]});
    const int folder_line = truth(labelled);
    if (folder_line < 0) {
      return {};
    }
    // "Folder: a:b " parts into "Folder", ":" and " a:b ", so the result is "a:b"; a bare
    // "Folder:" gives the empty text, not None.
    if (folder_line != 0) {
      Object parts = call_method(line, "partition", {text(":")});
      return call_method(getitem(parts, integer(2)), "strip");
    }
  }
  // PyIter_Next returns null both at the end and on failure; only the pending error tells them
  // apart.
  return PyErr_Occurred() != nullptr ? Object() : none();
}

}  // namespace morvath::relquin
