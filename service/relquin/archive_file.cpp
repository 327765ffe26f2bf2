/*
 * Writes data to a path through open in mode wb, with an opener that adds flags to the ones open
 * has chosen. write_archive_file picks one of two method definitions and wraps it as a Python
 * function with the module as its self; open calls that back with the path and flags, and
 * open_with combines them with the extra ones for os.open.
 */
#include "relquin/archive_file.hpp"

#include <fcntl.h>

#include "common/entry.hpp"
#include "common/module_names.hpp"
#include "relquin/host_files.hpp"

namespace morvath::relquin {

namespace {

constexpr long long kFileMode = 0666;  // as open() creates files, before the umask

// os.open(path, flags | extra, 0o666) for open()'s opener argument.
Object open_with(Handle module, PyObject* args, long long extra) {
  PyObject* path = nullptr;
  PyObject* flags = nullptr;
  if (PyArg_ParseTuple(args, "OO:opener", &path, &flags) == 0) {
    return {};
  }
  Object added = integer(extra);
  Object all_flags = added ? Object::steal(PyNumber_Or(flags, added.ptr())) : Object();
  if (!all_flags) {
    return {};
  }
  return call_module_function(module, "os", "open", {path, all_flags, integer(kFileMode)});
}

PyObject* open_no_follow(PyObject* module, PyObject* args) {
  return guarded([&] { return open_with(module, args, O_NOFOLLOW); });
}

PyObject* open_new_no_follow(PyObject* module, PyObject* args) {
  return guarded([&] { return open_with(module, args, O_NOFOLLOW | O_EXCL); });
}

// PyCFunction_NewEx keeps the pointer it is given, so these definitions have to outlive each
// opener made from them.
PyMethodDef kOpenNoFollow = {"open_no_follow", open_no_follow, METH_VARARGS, nullptr};
PyMethodDef kOpenNewNoFollow = {"open_new_no_follow", open_new_no_follow, METH_VARARGS, nullptr};

}  // namespace

int write_archive_file(Handle module, Handle path, Handle data, ArchiveFile how) {
  // With kCreateNew an existing path fails through O_EXCL instead of being truncated.
  PyMethodDef* def = how == ArchiveFile::kCreateNew ? &kOpenNewNoFollow : &kOpenNoFollow;
  Object opener = Object::steal(PyCFunction_NewEx(def, module.ptr(), nullptr));
  Object file =
      opener ? call_global(module, "open", {path, text("wb")}, {{"opener", opener}}) : Object();
  Object written =
      using_file(file, [&](Handle opened) { return call_method(opened, "write", {data}); });
  return written ? 0 : -1;
}

}  // namespace morvath::relquin
