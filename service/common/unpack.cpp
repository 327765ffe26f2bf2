#include "common/unpack.hpp"

namespace morvath {

int unpack(Handle iterable, Object* targets, Py_ssize_t count, NotIterable not_iterable) {
  if (!iterable) {
    return -1;
  }
  Object iterator = Object::steal(PyObject_GetIter(iterable.ptr()));
  if (!iterator) {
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
      if (PyErr_Occurred() == nullptr) {
        PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zd, got %zd)", count,
                     index);
      }
      return -1;
    }
  }
  Object extra = Object::steal(PyIter_Next(iterator.ptr()));
  if (extra) {
    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", count);
    return -1;
  }
  return PyErr_Occurred() != nullptr ? -1 : 0;
}

}  // namespace morvath
