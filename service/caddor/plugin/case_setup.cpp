// Setup of one case: its stored record turns RUNNING with the start times,
// its data reach the job variables, the event log and the container, and
// the per-case step name and measurement data start afresh.
#include "caddor/cases/stored_cases.hpp"
#include "caddor/module_state.hpp"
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
Object running_record(Handle module, const Names& names, Handle plugin, Handle item) {
  Object record = call_method(plugin, names[kGetItemInfo], {item});
  if (!record || setitem(record, names[kResult], names[kRunning]) < 0 ||
      stamp_times(module, names, record, names[kStartTime], names[kStartTime2]) < 0) {
    return {};
  }
  return record;
}

// The first stored record of the case takes the setup record; the list
// goes back to the container whether or not one matched.
int mark_stored_record(ModuleState* state, Handle plugin, Handle record) {
  const Names& names = state->names;
  return update_stored_record(state, plugin, record, [&](Handle match) {
    return call_method(match, names[kUpdate], {record}) ? 0 : -1;
  });
}

// vars.PY_DATA takes the record, less the keys that are not the case's
// data, and goes to the event log. The job variables found here serve the
// rest of the setup (*job_vars): one lookup of the name per call.
int publish_case_data(Handle module, const Names& names, Handle plugin, Handle record,
                      Object* job_vars) {
  *job_vars = lookup(module, names[kVars]);
  Object py_data = getattr(*job_vars, names[kPyData]);
  if (!py_data || !call_method(py_data, names[kUpdate], {record})) {
    return -1;
  }
  for (const Id key : {kCaseName, kResult, kStartTime2}) {
    Handle name = names[key];
    if (!name || PyObject_DelItem(py_data.ptr(), name.ptr()) < 0) {
      return -1;
    }
  }
  Object log = getattr(plugin, names[kLog]);
  return log && call_method(log, names[kInfo], {names[kCaseDataLine], py_data}) ? 0 : -1;
}

// self.ctn.update({key: record[record_key]})
int display(const Names& names, Handle plugin, Id key, Handle record, Id record_key) {
  Object value = getitem(record, names[record_key]);
  return value ? update_container(names, plugin, names[key], value) : -1;
}

// Fresh per-case state: vars.STEP_NAME = "", vars.MEASURE_DATA = {}.
int reset_case_state(const Names& names, Handle job_vars) {
  if (setattr(job_vars, names[kStepName], names[kEmpty]) < 0) {
    return -1;
  }
  Object measurements = Object::steal(PyDict_New());
  return measurements ? setattr(job_vars, names[kMeasureData], measurements) : -1;
}

Object set_up(Handle module, ModuleState* state, Handle plugin, Handle item) {
  const Names& names = state->names;
  Object record = running_record(module, names, plugin, item);
  Object job_vars;
  if (!record || mark_stored_record(state, plugin, record) < 0 ||
      publish_case_data(module, names, plugin, record, &job_vars) < 0 ||
      display(names, plugin, kDisplay1, record, kCaseId) < 0 ||
      display(names, plugin, kDisplay2, record, kTitle) < 0 ||
      reset_case_state(names, job_vars) < 0) {
    return {};
  }
  return none();
}

}  // namespace

PyObject* set_up_case(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
  if (!check_arity("pytest_runtest_setup", nargs, 2)) {
    return nullptr;
  }
  ModuleState* state = state_of(module);
  if (state == nullptr) {
    return nullptr;
  }
  return guarded([&] { return set_up(module, state, args[0], args[1]); });
}

}  // namespace morvath::caddor
