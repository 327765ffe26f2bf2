// References to interpreter objects, borrowed or owned, said by the type.
//
// A Handle is a borrowed reference: it never touches the reference count and
// is valid only while somebody else holds the object. An Object owns one
// strong reference and releases it when it goes out of scope, so every path
// out of a function, error paths included, gives back what it took.
//
// Convention for the whole package: a function returning Object returns an
// empty Object exactly when it failed with an interpreter exception set, and
// an empty Handle or Object passed as an argument is such a failure, never
// "no value". A lookup that may find nothing says so in a Lookup result and
// hands what it found through an out-parameter; an optional argument has an
// overload or a pointer of its own.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace morvath {

class Handle {
 public:
  Handle() noexcept = default;
  // Implicit on purpose: any PyObject* can be viewed as a borrowed handle.
  // cppcheck-suppress noExplicitConstructor
  Handle(PyObject* ptr) noexcept : ptr_(ptr) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] PyObject* ptr() const noexcept { return ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }
  bool operator==(Handle other) const noexcept { return ptr_ == other.ptr_; }
  bool operator!=(Handle other) const noexcept { return ptr_ != other.ptr_; }

 protected:
  PyObject* ptr_ = nullptr;  // NOLINT(cppcoreguidelines-non-private-member-variables-in-classes)
};

class Object : public Handle {
 public:
  Object() noexcept = default;
  Object(const Object& other) noexcept : Handle(other.ptr_) { Py_XINCREF(ptr_); }
  Object(Object&& other) noexcept : Handle(other.release()) {}
  Object& operator=(const Object& other) noexcept {
    Object copy(other);
    std::swap(ptr_, copy.ptr_);
    return *this;
  }
  Object& operator=(Object&& other) noexcept {
    Object taken(std::move(other));
    std::swap(ptr_, taken.ptr_);
    return *this;
  }
  ~Object() { Py_XDECREF(ptr_); }

  // Takes over a new reference, as returned by most C API calls (may be null).
  static Object steal(PyObject* ptr) noexcept {
    Object result;
    result.ptr_ = ptr;
    return result;
  }
  // Adds a reference of its own to a borrowed one.
  static Object borrow(Handle handle) noexcept {
    Py_XINCREF(handle.ptr());
    return steal(handle.ptr());
  }

  // Hands the reference to the caller, who then owns it.
  [[nodiscard]] PyObject* release() noexcept { return std::exchange(ptr_, nullptr); }
};

// The outcome of a lookup that may find nothing, as the C API's
// PyObject_GetOptionalAttr tells it apart: kError with an exception set,
// kAbsent with none set and the out-parameter untouched, kFound with the
// out-parameter holding the value.
enum class Lookup { kError, kAbsent, kFound };

// The None singleton as an owned reference.
inline Object none() noexcept { return Object::borrow(Py_None); }

}  // namespace morvath
