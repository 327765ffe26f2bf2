#include "caddor/plugin/measurement_check.hpp"

#include <array>
#include <cstdio>

#include "caddor/names.hpp"
#include "common/call.hpp"
#include "common/module_names.hpp"
#include "common/unpack.hpp"

namespace morvath::caddor {

namespace {

using namespace names;  // NOLINT(google-build-using-namespace)

// What one check works with. The job variables and the plugin's logger
// are found once per check, not once per entry; the logger at its first
// use, as the first entry's line goes out.
struct Check {
  Handle module;
  const Names& names;
  Handle plugin;
  Handle report;
  Object job_vars;
  Object log;
};

// The pass and fail counts of an entry: int() of the sixth and seventh of
// its exactly seven "|"-separated fields.
int read_counts(const Check& check, Handle value, Object* passed, Object* failed) {
  const Names& names = check.names;
  Object fields = call_method(value, names[kSplit], {names[kFieldSeparator]});
  std::array<Object, 7> parts;
  if (!fields || unpack(fields, parts) < 0) {
    return -1;
  }
  Object to_int = lookup(check.module, names[kInt]);
  *passed = to_int ? call(to_int, {parts[5]}) : Object();
  if (!*passed) {
    return -1;
  }
  *failed = call(to_int, {parts[6]});
  return *failed ? 0 : -1;
}

// passed / total * 100.0. An entry that counts nothing has no rate to
// speak of; it is shown as 0 and judged by its fail count like any other.
Object pass_rate(Handle passed, Handle total) {
  Object quotient = Object::steal(PyNumber_TrueDivide(passed.ptr(), total.ptr()));
  if (!quotient) {
    if (!PyErr_ExceptionMatches(PyExc_ZeroDivisionError)) {
      return {};
    }
    PyErr_Clear();
    return Object::steal(PyFloat_FromDouble(0.0));
  }
  Object hundred = Object::steal(PyFloat_FromDouble(100.0));
  if (!hundred) {
    return {};
  }
  return Object::steal(PyNumber_Multiply(quotient.ptr(), hundred.ptr()));
}

// "[03] MEASURE vout_ripple, total: 4, pass: 3, fail: 1, pass rate: 75.00%"
Object verdict_line(const Names& names, Py_ssize_t position, Handle name, Handle passed,
                    Handle failed) {
  Object total = Object::steal(PyNumber_Add(passed.ptr(), failed.ptr()));
  if (!total) {
    return {};
  }
  Object rate = pass_rate(passed, total);
  Handle spec = names[kTwoDecimals];
  if (!rate) {
    return {};
  }
  Object rate_text = Object::steal(PyObject_Format(rate.ptr(), spec.ptr()));
  if (!rate_text) {
    return {};
  }
  char prefix[40];
  std::snprintf(prefix, sizeof prefix, "[%02zd] MEASURE ", position);
  return Object::steal(PyUnicode_FromFormat("%s%S, total: %S, pass: %S, fail: %S, pass rate: %U%%",
                                            prefix, name.ptr(), total.ptr(), passed.ptr(),
                                            failed.ptr(), rate_text.ptr()));
}

// The plugin's logger, fetched at its first use in the check.
Handle logger(Check* check) {
  if (!check->log) {
    check->log = getattr(check->plugin, check->names[kLog]);
  }
  return check->log;
}

// A failed measurement: names the step unless the test named one, logs the
// line as an error and turns the report into a failure.
int fail_report(Check* check, Handle name, Handle line) {
  const Names& names = check->names;
  Object step = getattr(check->job_vars, names[kStepName]);
  const int named = truth(step);
  if (named < 0 || (named == 0 && setattr(check->job_vars, names[kStepName], name) < 0)) {
    return -1;
  }
  Handle log = logger(check);
  if (!log || !call_method(log, names[kError], {line})) {
    return -1;
  }
  Handle report = check->report;
  if (setattr(report, names[kStatus], names[kFailed]) < 0 ||
      setattr(report, names[kOutcome], names[kFailed]) < 0) {
    return -1;
  }
  return setattr(report, names[kLongrepr], names[kFailedLongrepr]);
}

int check_entry(Check* check, Py_ssize_t position, Handle entry) {
  std::array<Object, 2> name_value;
  if (unpack(entry, name_value) < 0) {
    return -1;
  }
  Object passed;
  Object failed;
  if (read_counts(*check, name_value[1], &passed, &failed) < 0) {
    return -1;
  }
  Object line = verdict_line(check->names, position, name_value[0], passed, failed);
  if (!line) {
    return -1;
  }
  Object zero = integer(0);
  const int failing = zero ? PyObject_RichCompareBool(failed.ptr(), zero.ptr(), Py_GT) : -1;
  if (failing < 0) {
    return -1;
  }
  if (failing != 0) {
    return fail_report(check, name_value[0], line);
  }
  Handle log = logger(check);
  return log && call_method(log, check->names[kInfo], {line}) ? 0 : -1;
}

}  // namespace

int check_measurements(Handle module, const Names& names, Handle plugin, Handle report) {
  Check check{module, names, plugin, report, lookup(module, names[kVars]), Object()};
  Object measurements = getattr(check.job_vars, names[kMeasureData]);
  const int present = truth(measurements);
  if (present < 0) {
    return -1;
  }
  if (present == 0) {
    return 0;  // nothing measured
  }
  Object items = call_method(measurements, names[kItems]);
  if (!items) {
    return -1;
  }
  Object iterator = Object::steal(PyObject_GetIter(items.ptr()));
  if (!iterator) {
    return -1;
  }
  Py_ssize_t position = 0;
  while (Object entry = Object::steal(PyIter_Next(iterator.ptr()))) {
    if (check_entry(&check, ++position, entry) < 0) {
      return -1;
    }
  }
  return PyErr_Occurred() != nullptr ? -1 : 0;
}

}  // namespace morvath::caddor
