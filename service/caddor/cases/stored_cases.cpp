/*
 * Fetches the stored case list from the plugin's container, finds one record in it and hands the
 * list back. A search asks the plugin's index first and walks the list only when the index
 * declines. Failures come back as an empty Object, -1 or Lookup::kError.
 */
#include "caddor/cases/stored_cases.hpp"

#include <utility>

#include "caddor/cases/stored_index.hpp"
#include "caddor/names.hpp"
#include "common/call.hpp"

namespace morvath::caddor {

namespace {

using namespace names;  // NOLINT(google-build-using-namespace)

// record["test_case"]
Object test_case_of(const Names& names, Handle record) { return getitem(record, names[kTestCase]); }

}  // namespace

Object stored_case_list(const Names& names, Handle plugin) {
  Object data = getattr(getattr(plugin, names[kCtn]), names[kData]);
  if (!data) {
    return {};
  }
  return call_method(data, names[kGet], {names[kTestCaseInfo]});
}

int update_container(const Names& names, Handle plugin, Handle key, Handle value) {
  Object ctn = getattr(plugin, names[kCtn]);
  if (!ctn) {
    return -1;
  }
  Object update = Object::steal(PyDict_New());
  if (!update || setitem(update, key, value) < 0) {
    return -1;
  }
  return call_method(ctn, names[kUpdate], {update}) ? 0 : -1;
}

int hand_back_case_list(const Names& names, Handle plugin, Handle stored) {
  return update_container(names, plugin, names[kTestCaseInfo], stored);
}

Lookup find_stored_record(const Names& names, Handle plugin, Handle stored, Handle test_case,
                          Object* found) {
  // kNone is a final answer; only kWalk goes on to the loop, as when the index meets a list for
  // the first time.
  switch (find_in_index(names, plugin, stored, test_case, found)) {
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
    Object value = test_case_of(names, record);
    // A failed lookup becomes -1, so the walk stops with an error at that record even if a later
    // one would match.
    const int same = value ? equal(value, test_case) : -1;
    if (same < 0) {
      return Lookup::kError;
    }
    if (same > 0) {
      *found = std::move(record);
      return Lookup::kFound;
    }
  }
  // PyIter_Next returns null both at the end and on failure; the pending exception tells them
  // apart.
  return PyErr_Occurred() != nullptr ? Lookup::kError : Lookup::kAbsent;
}

}  // namespace morvath::caddor
