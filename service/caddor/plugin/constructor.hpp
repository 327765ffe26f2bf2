// AutoTestPlugin.__init__: the plugin's logger, container and case list.
#pragma once

#include "common/object.hpp"

namespace morvath::caddor {

// Worker of __init__(self, api_container_name=None).
PyObject* init_plugin(PyObject* module, PyObject* const* args, Py_ssize_t nargs);

}  // namespace morvath::caddor
