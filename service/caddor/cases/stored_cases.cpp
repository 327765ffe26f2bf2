#include "caddor/cases/stored_cases.hpp"

#include <utility>

#include "caddor/cases/stored_index.hpp"
#include "caddor/names.hpp"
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

Lookup find_stored_record(Handle stored, Handle test_case, Object* found) {
  switch (find_in_index(stored, test_case, found)) {
    case IndexAnswer::kFound:
      return Lookup::kFound;
    case IndexAnswer::kNone:
      return Lookup::kAbsent;
    case IndexAnswer::kError:
      return Lookup::kError;
    case IndexAnswer::kWalk:
      break;
  }
  Object iterator = Object::steal(PyObject_GetIter(stored.ptr()));
  if (!iterator) {
    return Lookup::kError;
  }
  while (Object record = Object::steal(PyIter_Next(iterator.ptr()))) {
    Object value = test_case_of(record);
    const int same = value ? equal(value, test_case) : -1;
    if (same < 0) {
      return Lookup::kError;
    }
    if (same > 0) {
      *found = std::move(record);
      return Lookup::kFound;
    }
  }
  return PyErr_Occurred() != nullptr ? Lookup::kError : Lookup::kAbsent;
}

}  // namespace morvath::caddor
