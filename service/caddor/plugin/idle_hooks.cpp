// Hooks the plugin implements without doing anything in them.
#include "caddor/plugin/hook_workers.hpp"

namespace morvath::caddor {

PyObject* idle_hook(PyObject* /*module*/, PyObject* const* /*args*/, Py_ssize_t /*nargs*/) {
  return none().release();
}

}  // namespace morvath::caddor
