// The boundary between the interpreter and the C++ code.
//
// Every function the interpreter calls runs its body through `guarded`, so
// that no C++ exception (an allocation failure in a std::string, say) ever
// unwinds into the interpreter: it becomes MemoryError or RuntimeError.
#pragma once

#include <exception>
#include <new>
#include <utility>

#include "common/object.hpp"

namespace morvath {

template <typename Body>
PyObject* guarded(Body&& body) noexcept {
  try {
    Object result = std::forward<Body>(body)();
    return result.release();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "unexpected C++ exception");
  }
  return nullptr;
}

// Binds the arguments of a METH_VARARGS | METH_KEYWORDS function by the
// host's own parser, which raises the host's TypeError for a missing,
// repeated or unknown argument. `format` is a PyArg format such as
// "OO|O:name"; `names` a null-terminated list of parameter names.
template <typename... Outputs>
bool parse_arguments(PyObject* args, PyObject* kwargs, const char* format, const char* const* names,
                     Outputs*... outputs) {
  // The parser's keyword list lost its const only in later interpreters.
  return PyArg_ParseTupleAndKeywords(args, kwargs, format,
                                     const_cast<char**>(names),  // NOLINT
                                     outputs...) != 0;
}

}  // namespace morvath
