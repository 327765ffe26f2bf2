// Around the making of each phase's report: the call phase's report goes
// through the measurement check, then the case's stored record takes the
// call's result, end times and duration.
#include "caddor/cases/stored_cases.hpp"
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
Object ended_record(Handle module, Handle plugin, Handle item, Handle report) {
  Object record = call_method(plugin, kGetItemInfo, {item});
  if (!record) {
    return {};
  }
  Object outcome = getattr(report, kOutcome);
  Object result = outcome ? call_method(outcome, kUpper) : Object();
  if (!result || setitem(record, kResult.get(), result) < 0 ||
      stamp_times(module, record, kEndTime, kEndTime2) < 0) {
    return {};
  }
  return record;
}

// Minutes from the stored start to the fresh end, two decimals as text.
Object cost_time(Handle ended, Handle stored_record) {
  Object end = getitem(ended, kEndTime2.get());
  Object start = getitem(stored_record, kStartTime2.get());
  if (!end || !start) {
    return {};
  }
  Object seconds = Object::steal(PyNumber_Subtract(end.ptr(), start.ptr()));
  Object sixty = integer(60);
  if (!seconds || !sixty) {
    return {};
  }
  Object minutes = Object::steal(PyNumber_TrueDivide(seconds.ptr(), sixty.ptr()));
  Handle spec = kTwoDecimals.get();
  if (!minutes || !spec) {
    return {};
  }
  return Object::steal(PyObject_Format(minutes.ptr(), spec.ptr()));
}

int record_call_end(Handle module, Handle plugin, Handle item, Handle report) {
  Object ended = ended_record(module, plugin, item, report);
  if (!ended) {
    return -1;
  }
  return update_stored_record(plugin, ended, [&](Handle match) {
    Object cost = cost_time(ended, match);
    return cost && setitem(ended, kCostTime.get(), cost) == 0 &&
                   call_method(match, kUpdate, {ended})
               ? 0
               : -1;
  });
}

Object review(Handle module, Handle plugin, Handle item, Handle outcome) {
  Object report = call_method(outcome, kGetResult);
  if (!report) {
    return {};
  }
  Object when = getattr(report, kWhen);
  const int call_phase = when ? equal(when, kCall.get()) : -1;
  if (call_phase < 0) {
    return {};
  }
  if (call_phase == 0) {
    return none();
  }
  if (check_measurements(module, plugin, report) < 0 ||
      record_call_end(module, plugin, item, report) < 0) {
    return {};
  }
  return none();
}

}  // namespace

PyObject* review_report(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
  if (!check_arity("pytest_runtest_makereport", nargs, 4)) {
    return nullptr;
  }
  return guarded([&] { return review(module, args[0], args[1], args[3]); });
}

}  // namespace morvath::caddor
