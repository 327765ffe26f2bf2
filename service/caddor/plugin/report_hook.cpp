// Around the making of each phase's report: the call phase's report goes
// through the measurement check, then the case's stored record takes the
// call's result, end times and duration.
#include "caddor/cases/stored_cases.hpp"
#include "caddor/module_state.hpp"
#include "caddor/names.hpp"
#include "caddor/plugin/clock.hpp"
#include "caddor/plugin/hook_workers.hpp"
#include "caddor/plugin/measurement_check.hpp"
#include "common/call.hpp"
#include "common/entry.hpp"
#include "common/python_method.hpp"

namespace morvath::caddor {

namespace {

using namespace names;  // NOLINT(google-build-using-namespace)

// The record of a case whose call has ended: its upper-cased outcome and
// both end times.
Object ended_record(Handle module, const Names& names, Handle plugin, Handle item, Handle report) {
  Object record = call_method(plugin, names[kGetItemInfo], {item});
  if (!record) {
    return {};
  }
  Object outcome = getattr(report, names[kOutcome]);
  Object result = outcome ? call_method(outcome, names[kUpper]) : Object();
  if (!result || setitem(record, names[kResult], result) < 0 ||
      stamp_times(module, names, record, names[kEndTime], names[kEndTime2]) < 0) {
    return {};
  }
  return record;
}

// Minutes from the stored start to the fresh end, two decimals as text.
Object cost_time(const Names& names, Handle ended, Handle stored_record) {
  Object end = getitem(ended, names[kEndTime2]);
  Object start = getitem(stored_record, names[kStartTime2]);
  if (!end || !start) {
    return {};
  }
  Object seconds = Object::steal(PyNumber_Subtract(end.ptr(), start.ptr()));
  Object sixty = integer(60);
  if (!seconds || !sixty) {
    return {};
  }
  Object minutes = Object::steal(PyNumber_TrueDivide(seconds.ptr(), sixty.ptr()));
  Handle spec = names[kTwoDecimals];
  if (!minutes) {
    return {};
  }
  return Object::steal(PyObject_Format(minutes.ptr(), spec.ptr()));
}

int record_call_end(Handle module, ModuleState* state, Handle plugin, Handle item, Handle report) {
  const Names& names = state->names;
  Object ended = ended_record(module, names, plugin, item, report);
  if (!ended) {
    return -1;
  }
  return update_stored_record(state, plugin, ended, [&](Handle match) {
    Object cost = cost_time(names, ended, match);
    return cost && setitem(ended, names[kCostTime], cost) == 0 &&
                   call_method(match, names[kUpdate], {ended})
               ? 0
               : -1;
  });
}

Object review(Handle module, ModuleState* state, Handle plugin, Handle item, Handle outcome) {
  const Names& names = state->names;
  Object report = call_method(outcome, names[kGetResult]);
  if (!report) {
    return {};
  }
  Object when = getattr(report, names[kWhen]);
  const int call_phase = when ? equal(when, names[kCall]) : -1;
  if (call_phase < 0) {
    return {};
  }
  if (call_phase == 0) {
    return none();
  }
  if (check_measurements(module, names, plugin, report) < 0 ||
      record_call_end(module, state, plugin, item, report) < 0) {
    return {};
  }
  return none();
}

}  // namespace

PyObject* review_report(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
  if (!check_arity("pytest_runtest_makereport", nargs, 4)) {
    return nullptr;
  }
  ModuleState* state = state_of(module);
  if (state == nullptr) {
    return nullptr;
  }
  return guarded([&] { return review(module, state, args[0], args[1], args[3]); });
}

}  // namespace morvath::caddor
