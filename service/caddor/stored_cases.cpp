#include "caddor/stored_cases.hpp"

#include <utility>

#include "caddor/names.hpp"
#include "caddor/stored_index.hpp"
#include "common/call.hpp"

namespace morvath::caddor {

namespace {

using namespace names;  // NOLINT(google-build-using-namespace)

// record["test_case"]; an exact dict is read directly, which runs no code
// and so is the subscript itself.
Object test_case_of(Handle record) {
  Handle key = kTestCase.get();
  if (!key) {
    return {};
  }
  if (!PyDict_CheckExact(record.ptr())) {
    return getitem(record, key);
  }
  PyObject* value = PyDict_GetItemWithError(record.ptr(), key.ptr());
  if (value == nullptr && PyErr_Occurred() == nullptr) {
    PyErr_SetObject(PyExc_KeyError, key.ptr());
  }
  return Object::borrow(value);
}

// left == right. Two exact strings compare without the generic protocol:
// their equality cannot be overridden, and this runs once per stored
// record and case, twice per case.
int same_value(Handle left, Handle right) {
  if (PyUnicode_CheckExact(left.ptr()) && PyUnicode_CheckExact(right.ptr())) {
    if (left == right) {
      return 1;
    }
    if (PyUnicode_GET_LENGTH(left.ptr()) != PyUnicode_GET_LENGTH(right.ptr())) {
      return 0;
    }
    return PyUnicode_Compare(left.ptr(), right.ptr()) == 0 ? 1 : 0;
  }
  return equal(left, right);
}

}  // namespace

Object stored_case_list(Handle plugin) {
  Object data = getattr(getattr(plugin, kCtn), kData);
  if (!data || !kTestCaseInfo.get()) {
    return {};
  }
  return call_method(data, kGet, {kTestCaseInfo.get()});
}

int hand_back_case_list(Handle plugin, Handle stored) {
  Object ctn = getattr(plugin, kCtn);
  if (!ctn) {
    return -1;
  }
  Object update = Object::steal(PyDict_New());
  if (!update || setitem(update, kTestCaseInfo.get(), stored) < 0) {
    return -1;
  }
  return call_method(ctn, kUpdate, {update}) ? 0 : -1;
}

int find_stored_record(Handle stored, Handle test_case, Object* found) {
  switch (find_in_index(stored, test_case, found)) {
    case IndexAnswer::kFound:
      return 1;
    case IndexAnswer::kNone:
      return 0;
    case IndexAnswer::kError:
      return -1;
    case IndexAnswer::kWalk:
      break;
  }
  Object iterator = Object::steal(PyObject_GetIter(stored.ptr()));
  if (!iterator) {
    return -1;
  }
  while (Object record = Object::steal(PyIter_Next(iterator.ptr()))) {
    Object value = test_case_of(record);
    if (!value) {
      return -1;
    }
    const int same = same_value(value, test_case);
    if (same != 0) {
      if (same > 0) {
        *found = std::move(record);
      }
      return same;
    }
  }
  return PyErr_Occurred() != nullptr ? -1 : 0;
}

}  // namespace morvath::caddor
