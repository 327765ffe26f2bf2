// After collection: keeps the records of the cases that carry every
// required allure label and reports the others. pytest's items stay as
// they are; a reported case is still run.
#include <array>

#include "caddor/module_state.hpp"
#include "caddor/names.hpp"
#include "caddor/plugin/hook_workers.hpp"
#include "common/call.hpp"
#include "common/entry.hpp"
#include "common/module_names.hpp"
#include "common/python_method.hpp"

namespace morvath::caddor {

namespace {

using namespace names;  // NOLINT(google-build-using-namespace)

// Only made by aggregate initialisation below, every name given.
struct RequiredLabel {  // NOLINT(cppcoreguidelines-pro-type-member-init)
  Id key;
  const char* message_ending = nullptr;
};

// In the order they are tested; the last one missing names the message.
const std::array<RequiredLabel, 5> kRequiredLabels{{
    {kEpic, ", no @allure.epic"},
    {kFeature, ", no @allure.feature"},
    {kStory, ", no @allure.story"},
    {kTitle, ", no @allure.title"},
    {kCaseId, ", no @allure.id"},
}};

// *message = "SKIP: <node id>, no @allure.<label>" for the last required
// label the record lacks: kFound; kAbsent when it lacks none.
Lookup skip_message(const Names& names, Handle record, Object* message) {
  const RequiredLabel* missing = nullptr;
  for (const RequiredLabel& label : kRequiredLabels) {
    const int present = PySequence_Contains(record.ptr(), names[label.key].ptr());
    if (present < 0) {
      return Lookup::kError;
    }
    if (present == 0) {
      missing = &label;
    }
  }
  if (missing == nullptr) {
    return Lookup::kAbsent;
  }
  Object test_case = getitem(record, names[kTestCase]);
  if (!test_case) {
    return Lookup::kError;
  }
  *message =
      Object::steal(PyUnicode_FromFormat("SKIP: %S%s", test_case.ptr(), missing->message_ending));
  return *message ? Lookup::kFound : Lookup::kError;
}

// With a container name the message goes to standard output, else to the
// event log.
int report_skip(Handle module, const Names& names, Handle plugin, Handle message) {
  Object named = getattr(plugin, names[kApiContainerName]);
  const int has_name = truth(named);
  if (has_name < 0) {
    return -1;
  }
  if (has_name != 0) {
    Object line = Object::steal(PyUnicode_FromFormat("\n###%U", message.ptr()));
    Object print = line ? lookup(module, names[kPrint]) : Object();
    return print && call(print, {line}) ? 0 : -1;
  }
  Object log = getattr(plugin, names[kLog]);
  return log && call_method(log, names[kError], {message}) ? 0 : -1;
}

int sort_item(Handle module, const Names& names, Handle plugin, Handle item) {
  Object record = call_method(plugin, names[kGetItemInfo], {item});
  if (!record) {
    return -1;
  }
  Object message;
  switch (skip_message(names, record, &message)) {
    case Lookup::kError:
      return -1;
    case Lookup::kFound:
      return report_skip(module, names, plugin, message);
    case Lookup::kAbsent:
      break;
  }
  Object test_cases = getattr(plugin, names[kTestCases]);
  return test_cases && call_method(test_cases, names[kAppend], {record}) ? 0 : -1;
}

Object filter(Handle module, const Names& names, Handle plugin, Handle items) {
  Object iterator = Object::steal(PyObject_GetIter(items.ptr()));
  if (!iterator) {
    return {};
  }
  while (Object item = Object::steal(PyIter_Next(iterator.ptr()))) {
    if (sort_item(module, names, plugin, item) < 0) {
      return {};
    }
  }
  return PyErr_Occurred() != nullptr ? Object() : none();
}

}  // namespace

PyObject* filter_collection(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
  if (!check_arity("pytest_collection_modifyitems", nargs, 2)) {
    return nullptr;
  }
  const ModuleState* state = state_of(module);
  if (state == nullptr) {
    return nullptr;
  }
  return guarded([&] { return filter(module, state->names, args[0], args[1]); });
}

}  // namespace morvath::caddor
