#include "caddor/cases/stored_cases.hpp"

#include <utility>

#include "caddor/names.hpp"
#include "caddor/cases/stored_index.hpp"
#include "common/call.hpp"

namespace morvath::caddor {

namespace {

using namespace names;  // NOLINT(google-build-using-namespace)

// record["test_case"]
Object test_case_of(Handle record) { return getitem(record, kTestCase.get()); }

}  // namespace

Object stored_case_list(Handle plugin) {
  Object data = getattr(getattr(plugin, kCtn), kData);
  if (!data || !kTestCaseInfo.get()) {
    return {};
  }
  return call_method(data, kGet, {kTestCaseInfo.get()});
}

int update_container(Handle plugin, const Name& key, Handle value) {
  Object ctn = getattr(plugin, kCtn);
  if (!ctn) {
    return -1;
  }
  Object update = Object::steal(PyDict_New());
  if (!update || setitem(update, key.get(), value) < 0) {
    return -1;
  }
  return call_method(ctn, kUpdate, {update}) ? 0 : -1;
}

int hand_back_case_list(Handle plugin, Handle stored) {
  return update_container(plugin, kTestCaseInfo, stored);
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
    const int same = equal(value, test_case);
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
