/*
 * Gives generated code a file name and stores its text under that name in linecache, where
 * tracebacks look for source lines.
 */
#include "common/source_lines.hpp"

#include <dlfcn.h>

#include "common/call.hpp"
#include "common/module_names.hpp"

namespace morvath {

// The name is the library's absolute path, a colon and the qualname, or the module's name in angle
// brackets when no absolute path is known.
std::string code_file_name(const char* module_name, const char* qualname) {
  Dl_info info{};
  // Any function of this shared object names it.
  if (dladdr(reinterpret_cast<void*>(&code_file_name), &info) == 0 || info.dli_fname == nullptr ||
      info.dli_fname[0] != '/') {
    return std::string("<") + module_name + ">";
  }
  return std::string(info.dli_fname) + ":" + qualname;
}

int register_source(const std::string& filename, const std::string& source) {
  Object cache = getattr(import_module("linecache"), "cache");
  if (!cache) {
    return -1;
  }
  Object source_text = Object::steal(
      PyUnicode_FromStringAndSize(source.data(), static_cast<Py_ssize_t>(source.size())));
  // The true argument keeps the line ends, as linecache's own lists do.
  Object lines = source_text ? call_method(source_text, "splitlines", {Py_True}) : Object();
  Object name = Object::steal(
      PyUnicode_FromStringAndSize(filename.data(), static_cast<Py_ssize_t>(filename.size())));
  Object size = Object::steal(PyLong_FromSize_t(source.size()));
  if (!lines || !name || !size) {
    return -1;
  }
  // The order is size, modification time, lines, full name; None as the time keeps
  // linecache.checkcache from dropping the entry.
  Object entry = Object::steal(PyTuple_Pack(4, size.ptr(), Py_None, lines.ptr(), name.ptr()));
  return entry ? PyObject_SetItem(cache.ptr(), name.ptr(), entry.ptr()) : -1;
}

}  // namespace morvath
