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

const Name kFailedLongrepr{
    "There are MEASURE failed, change status to FAIL, check log for details"};
const Name kFieldSeparator{"|"};

// The pass and fail counts of an entry: int() of the sixth and seventh of
// its exactly seven "|"-separated fields.
int read_counts(Handle module, const Names& names, Handle value, Object* passed, Object* failed) {
  Object fields = call_method(value, names[kSplit], {names[kFieldSeparator]});
  std::array<Object, 7> parts;
  if (!fields || unpack(fields, parts) < 0) {
    return -1;
  }
  Object to_int = lookup(module, names[kInt]);
  *passed = to_int ? call(to_int, {parts[5]}) : Object();
  if (!*passed) {
    return -1;
  }
  to_int = lookup(module, names[kInt]);
  *failed = to_int ? call(to_int, {parts[6]}) : Object();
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

// A failed measurement: names the step unless the test named one, logs the
// line as an error and turns the report into a failure.
int fail_report(Handle module, const Names& names, Handle plugin, Handle report, Handle name,
                Handle line) {
  Object step = lookup_attr(module, names[kVars], names[kStepName]);
  const int named = truth(step);
  if (named < 0 ||
      (named == 0 && setattr(lookup(module, names[kVars]), names[kStepName], name) < 0)) {
    return -1;
  }
  Object log = getattr(plugin, names[kLog]);
  if (!log || !call_method(log, names[kError], {line})) {
    return -1;
  }
  if (setattr(report, names[kStatus], names[kFailed]) < 0 ||
      setattr(report, names[kOutcome], names[kFailed]) < 0) {
    return -1;
  }
  return setattr(report, names[kLongrepr], names[kFailedLongrepr]);
}

int check_entry(Handle module, const Names& names, Handle plugin, Handle report,
                Py_ssize_t position, Handle entry) {
  std::array<Object, 2> name_value;
  if (unpack(entry, name_value) < 0) {
    return -1;
  }
  Object passed;
  Object failed;
  if (read_counts(module, names, name_value[1], &passed, &failed) < 0) {
    return -1;
  }
  Object line = verdict_line(names, position, name_value[0], passed, failed);
  if (!line) {
    return -1;
  }
  Object zero = integer(0);
  const int failing = zero ? PyObject_RichCompareBool(failed.ptr(), zero.ptr(), Py_GT) : -1;
  if (failing < 0) {
    return -1;
  }
  if (failing != 0) {
    return fail_report(module, names, plugin, report, name_value[0], line);
  }
  Object log = getattr(plugin, names[kLog]);
  return log && call_method(log, names[kInfo], {line}) ? 0 : -1;
}

}  // namespace

int check_measurements(Handle module, const Names& names, Handle plugin, Handle report) {
  Object measurements = lookup_attr(module, names[kVars], names[kMeasureData]);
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
    if (check_entry(module, names, plugin, report, ++position, entry) < 0) {
      return -1;
    }
  }
  return PyErr_Occurred() != nullptr ? -1 : 0;
}

}  // namespace morvath::caddor
