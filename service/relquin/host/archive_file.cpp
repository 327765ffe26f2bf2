/*
 * Opens files through the module's open with a C function as opener, so that the descriptor is
 * made here with chosen flags while the host still builds the file object. open_through wraps one
 * of the two openers and passes it along; open() calls it back with path and flags and takes over
 * the descriptor it returns.
 */
#include "relquin/host/archive_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "common/entry.hpp"
#include "common/module_names.hpp"
#include "relquin/archive/private_file.hpp"
#include "relquin/host/host_files.hpp"

namespace morvath::relquin {

namespace {

constexpr long long kFileMode = 0666;  // as open() creates files, before the umask

// os.open(path, flags | O_NOFOLLOW, 0o666), for open()'s opener argument.
PyObject* open_no_follow(PyObject* module, PyObject* args) {
  return guarded([&] {
    PyObject* path = nullptr;
    PyObject* flags = nullptr;
    if (PyArg_ParseTuple(args, "OO:opener", &path, &flags) == 0) {
      return Object();
    }
    // The flags open() derived from the mode are kept; only O_NOFOLLOW is added to them.
    Object added = integer(O_NOFOLLOW);
    Object all_flags = added ? Object::steal(PyNumber_Or(flags, added.ptr())) : Object();
    if (!all_flags) {
      return Object();
    }
    return call_module_function(module, "os", "open", {path, all_flags, integer(kFileMode)});
  });
}

// create_private_file(path), for open()'s opener argument; open()'s own
// flags are replaced by the creation's.
PyObject* open_private(PyObject* /*module*/, PyObject* args) {
  return guarded([&] {
    PyObject* path = nullptr;
    PyObject* flags = nullptr;
    if (PyArg_ParseTuple(args, "OO:opener", &path, &flags) == 0) {
      return Object();
    }
    PyObject* encoded = nullptr;
    if (PyUnicode_FSConverter(path, &encoded) == 0) {
      return Object();
    }
    // Owns the new reference from the converter and must outlive the call below, which reads the
    // bytes in place.
    Object path_bytes = Object::steal(encoded);
    const int fd = create_private_file(PyBytes_AS_STRING(path_bytes.ptr()));
    if (fd < 0) {
      // Reads errno, so nothing that could change it may run between the failed creation and this
      // line.
      PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path);
      return Object();
    }
    Object opened = integer(fd);
    if (!opened) {
      ::close(fd);  // open() never learns of it
    }
    return opened;
  });
}

// A function object keeps a pointer to its definition, so both definitions need static storage.
PyMethodDef kOpenNoFollow = {"open_no_follow", open_no_follow, METH_VARARGS, nullptr};
PyMethodDef kOpenPrivate = {"open_private", open_private, METH_VARARGS, nullptr};

Object open_through(Handle module, PyMethodDef* def, Handle path, const char* mode,
                    const char* encoding) {
  // The module is bound as the function's self, which is how open_no_follow gets the namespace in
  // which it looks up os.
  Object opener = Object::steal(PyCFunction_NewEx(def, module.ptr(), nullptr));
  if (!opener) {
    return {};
  }
  // A binary mode such as "wb" accepts no encoding, so a null one leaves the argument out
  // altogether.
  if (encoding == nullptr) {
    return call_global(module, "open", {path, text(mode)}, {{"opener", opener}});
  }
  return call_global(module, "open", {path, text(mode)},
                     {{"encoding", text(encoding)}, {"opener", opener}});
}

}  // namespace

Object open_private_file(Handle module, Handle path) {
  return open_through(module, &kOpenPrivate, path, "wb", nullptr);
}

Object open_without_following(Handle module, Handle path, const char* mode, const char* encoding) {
  return open_through(module, &kOpenNoFollow, path, mode, encoding);
}

int write_private_file(Handle module, Handle path, Handle data) {
  // Buffered data may fail to reach the disk until close flushes it; using_file reports that as an
  // empty result too, so 0 means both write and close succeeded.
  Object written = using_file(open_private_file(module, path),
                              [&](Handle opened) { return call_method(opened, "write", {data}); });
  return written ? 0 : -1;
}

}  // namespace morvath::relquin
