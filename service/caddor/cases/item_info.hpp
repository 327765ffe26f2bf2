// Case records: what the plugin knows of one pytest item.
#pragma once

#include "caddor/names.hpp"
#include "common/call.hpp"
#include "common/object.hpp"

namespace morvath::caddor {

// A new case record for a pytest item (see get_item_info), with the
// module's interned names.
Object build_item_info(const Names& names, Handle item);

// Worker of get_item_info(self, item).
PyObject* get_item_info(PyObject* module, PyObject* const* args, Py_ssize_t nargs);

}  // namespace morvath::caddor
