// The module functions of morvath.service.caddor, as METH_VARARGS |
// METH_KEYWORDS functions bound to the module. The definitions are C data
// shared by every module object, each function bound to its own module.
#pragma once

#include "common/object.hpp"

namespace morvath::caddor {

extern PyMethodDef collect_pytest_case_def;
extern PyMethodDef run_pytest_case_def;

}  // namespace morvath::caddor
