/*
 * Encodes a path with the host's converter and copies the result, so that *bytes outlives the
 * Python object; on failure *bytes is left untouched.
 */
#include "relquin/host/file_system_bytes.hpp"

namespace morvath::relquin {

int file_system_bytes(Handle path, std::string* bytes) {
  if (!path) {
    return -1;  // an earlier failure, with its error set
  }
  PyObject* encoded = nullptr;
  if (PyUnicode_FSConverter(path.ptr(), &encoded) == 0) {
    return -1;
  }
  Object owned = Object::steal(encoded);
  bytes->assign(PyBytes_AS_STRING(owned.ptr()),
                static_cast<std::size_t>(PyBytes_GET_SIZE(owned.ptr())));
  return 0;
}

}  // namespace morvath::relquin
