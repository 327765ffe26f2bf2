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

}  // namespace morvath
