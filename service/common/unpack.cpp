/*
 * Takes `count` items from one iterator, then asks for one more to learn whether the iterable held
 * too many. Targets are filled as the items arrive, so after -1 the first of them may already hold
 * new objects and the set must not be read as a result.
 */
#include "common/unpack.hpp"

namespace morvath {

namespace {

// The length the host names in its "too many values" error: from 3.14 on,
// that of an exact list, tuple or dict (not of a subclass); -1 for none.
Py_ssize_t known_length(Handle iterable) {
#if PY_VERSION_HEX >= 0x030E0000
  PyObject* value = iterable.ptr();
  if (PyList_CheckExact(value)) {
    return PyList_GET_SIZE(value);
  }
  if (PyTuple_CheckExact(value)) {
    return PyTuple_GET_SIZE(value);
  }
  if (PyDict_CheckExact(value)) {
    return PyDict_GET_SIZE(value);
  }
#else
  static_cast<void>(iterable);
#endif
  return -1;
}

}  // namespace

int unpack(Handle iterable, Object* targets, Py_ssize_t count, NotIterable not_iterable) {
  // An empty handle raises nothing here, so an exception already pending stays as it is.
  if (!iterable) {
    return -1;
  }
  Object iterator = Object::steal(PyObject_GetIter(iterable.ptr()));
  if (!iterator) {
    // Only a type with neither tp_iter nor the sequence protocol gets the new wording; a TypeError
    // raised inside an object's own __iter__ passes through unchanged.
    if (not_iterable == NotIterable::kUnpackMessage && PyErr_ExceptionMatches(PyExc_TypeError) &&
        Py_TYPE(iterable.ptr())->tp_iter == nullptr && !PySequence_Check(iterable.ptr())) {
      PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object",
                   Py_TYPE(iterable.ptr())->tp_name);
    }
    return -1;
  }
  for (Py_ssize_t index = 0; index < count; ++index) {
    targets[index] = Object::steal(PyIter_Next(iterator.ptr()));
    if (!targets[index]) {
      // PyIter_Next gives null both at the end and on an error, and only the end leaves no
      // exception pending. With count 3 and two items, index 2 fails: expected 3, got 2.
      if (PyErr_Occurred() == nullptr) {
        PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zd, got %zd)", count,
                     index);
      }
      return -1;
    }
  }
  Object extra = Object::steal(PyIter_Next(iterator.ptr()));
  if (extra) {
    const Py_ssize_t length = known_length(iterable);
    if (length >= 0) {
      PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd, got %zd)", count,
                   length);
    } else {
      PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", count);
    }
    return -1;
  }
  return PyErr_Occurred() != nullptr ? -1 : 0;
}

}  // namespace morvath
