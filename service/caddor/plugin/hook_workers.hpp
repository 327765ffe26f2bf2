// Workers of AutoTestPlugin's pytest hooks. Each is a METH_FASTCALL
// function bound to the module; the method's trampoline passes it the
// method's parameters in order, self first (the hook wrapper adds its
// outcome after them).
#pragma once

#include "common/object.hpp"

namespace morvath::caddor {

// pytest_collection_modifyitems(self, items)
PyObject* filter_collection(PyObject* module, PyObject* const* args, Py_ssize_t nargs);

// pytest_sessionstart, pytest_runtest_call, pytest_runtest_teardown
PyObject* idle_hook(PyObject* module, PyObject* const* args, Py_ssize_t nargs);

// pytest_runtest_setup(self, item)
PyObject* set_up_case(PyObject* module, PyObject* const* args, Py_ssize_t nargs);

// pytest_sessionfinish(self, session, exitstatus)
PyObject* finish_session(PyObject* module, PyObject* const* args, Py_ssize_t nargs);

// pytest_runtest_makereport(self, item, call), after its yield
PyObject* review_report(PyObject* module, PyObject* const* args, Py_ssize_t nargs);

}  // namespace morvath::caddor
