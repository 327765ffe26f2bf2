// Setup of one case: its stored record turns RUNNING with the start times,
// its data reach the job variables, the event log and the container, and
// the per-case step name and measurement data start afresh.
#include "caddor/cases/stored_cases.hpp"
#include "caddor/names.hpp"
#include "caddor/plugin/clock.hpp"
#include "caddor/plugin/hook_workers.hpp"
#include "common/call.hpp"
#include "common/entry.hpp"
#include "common/module_names.hpp"
#include "common/python_method.hpp"

namespace morvath::caddor {

namespace {

using namespace names;  // NOLINT(google-build-using-namespace)

// The case's record as its setup sees it: RUNNING, with both start times.
Object running_record(Handle module, Handle plugin, Handle item) {
  Object record = call_method(plugin, kGetItemInfo, {item});
  if (!record || setitem(record, kResult.get(), kRunning.get()) < 0 ||
      stamp_times(module, record, kStartTime, kStartTime2) < 0) {
    return {};
  }
  return record;
}

// The first stored record of the case takes the setup record; the list
// goes back to the container whether or not one matched.
int mark_stored_record(Handle plugin, Handle record) {
  return update_stored_record(
      plugin, record, [&](Handle match) { return call_method(match, kUpdate, {record}) ? 0 : -1; });
}

// vars.PY_DATA takes the record, less the keys that are not the case's
// data, and goes to the event log.
int publish_case_data(Handle module, Handle plugin, Handle record) {
  Object py_data = lookup_attr(module, kVars, kPyData);
  if (!py_data || !call_method(py_data, kUpdate, {record})) {
    return -1;
  }
  for (const Name* key : {&kCaseName, &kResult, &kStartTime2}) {
    Handle name = key->get();
    if (!name || PyObject_DelItem(py_data.ptr(), name.ptr()) < 0) {
      return -1;
    }
  }
  Object log = getattr(plugin, kLog);
  Object shown = log ? lookup_attr(module, kVars, kPyData) : Object();
  if (!shown) {
    return -1;
  }
  return call_method(log, kInfo, {kCaseDataLine.get(), shown}) ? 0 : -1;
}

// self.ctn.update({key: record[record_key]})
int display(Handle plugin, const Name& key, Handle record, const Name& record_key) {
  Object value = getitem(record, record_key.get());
  return value ? update_container(plugin, key, value) : -1;
}

// Fresh per-case state: vars.STEP_NAME = "", vars.MEASURE_DATA = {}.
int reset_case_state(Handle module) {
  if (setattr(lookup(module, kVars), kStepName, kEmpty.get()) < 0) {
    return -1;
  }
  Object measurements = Object::steal(PyDict_New());
  return measurements ? setattr(lookup(module, kVars), kMeasureData, measurements) : -1;
}

Object set_up(Handle module, Handle plugin, Handle item) {
  Object record = running_record(module, plugin, item);
  if (!record || mark_stored_record(plugin, record) < 0 ||
      publish_case_data(module, plugin, record) < 0 ||
      display(plugin, kDisplay1, record, kCaseId) < 0 ||
      display(plugin, kDisplay2, record, kTitle) < 0 || reset_case_state(module) < 0) {
    return {};
  }
  return none();
}

}  // namespace

PyObject* set_up_case(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
  if (!check_arity("pytest_runtest_setup", nargs, 2)) {
    return nullptr;
  }
  return guarded([&] { return set_up(module, args[0], args[1]); });
}

}  // namespace morvath::caddor
