#include "caddor/report/junit_digest.hpp"

#include <array>
#include <utility>

#include "caddor/names.hpp"
#include "caddor/report/result_upload.hpp"
#include "common/call.hpp"
#include "common/module_names.hpp"

namespace morvath::caddor {

namespace {

using namespace names;  // NOLINT(google-build-using-namespace)

// The suite's four counts, int() of @tests, @failures, @errors, @skipped.
struct SuiteCounts {
  Object total;
  Object failures;
  Object errors;
  Object skipped;
  Object passes;
};

int read_counts(Handle module, Handle test_suite, SuiteCounts* counts) {
  const std::array<std::pair<const char*, Object*>, 4> fields{{
      {"@tests", &counts->total},
      {"@failures", &counts->failures},
      {"@errors", &counts->errors},
      {"@skipped", &counts->skipped},
  }};
  for (const auto& [key, target] : fields) {
    Object value = getitem(test_suite, key);
    if (!value) {
      return -1;
    }
    *target = call_global(module, "int", {value});
    if (!*target) {
      return -1;
    }
  }
  // passes = total - failures - errors - skipped, as they stand: a suite
  // whose counts disagree may give a negative number.
  Object passes = Object::steal(PyNumber_Subtract(counts->total.ptr(), counts->failures.ptr()));
  if (passes) {
    passes = Object::steal(PyNumber_Subtract(passes.ptr(), counts->errors.ptr()));
  }
  if (passes) {
    passes = Object::steal(PyNumber_Subtract(passes.ptr(), counts->skipped.ptr()));
  }
  counts->passes = std::move(passes);
  return counts->passes ? 0 : -1;
}

// The suite's testcase entry, always as a list: one case is a mapping.
Object cases_of(Handle test_suite) {
  Object cases = getitem(test_suite, "testcase");
  if (!cases || PyList_Check(cases.ptr())) {
    return cases;
  }
  return Object::steal(Py_BuildValue("[O]", cases.ptr()));
}

// "<classname>.<name>"
Object case_name_of(const Names& names, Handle test_case) {
  Object classname = getitem(test_case, names[kClassname]);
  if (!classname) {
    return {};
  }
  Object name = getitem(test_case, names[kCaseNameAttribute]);
  if (!name) {
    return {};
  }
  return Object::steal(PyUnicode_FromFormat("%S.%S", classname.ptr(), name.ptr()));
}

// Only made by aggregate initialisation below, every name given.
struct Outcome {  // NOLINT(cppcoreguidelines-pro-type-member-init)
  Id key;
  Id verdict;
  // Failures and errors carry their details as text, skips only a message.
  bool has_text = false;
};

// Tested in this order; a case with none of them passed.
const std::array<Outcome, 3> kOutcomes{{
    {kFailure, kFail, true},
    {kError, kErrorVerdict, true},
    {kSkipped, kSkip, false},
}};

int log_error(const Names& names, Handle log, Handle value) {
  return call_method(log, names[kError], {value}) ? 0 : -1;
}

// One element's message, then each line of its text, as errors.
int log_details(const Names& names, Handle log, Handle details, const Outcome& outcome) {
  Object message = getitem(details, names[kMessage]);
  if (!message || log_error(names, log, message) < 0) {
    return -1;
  }
  if (!outcome.has_text) {
    return 0;
  }
  Object body = getitem(details, names[kText]);
  Object lines = body ? call_method(body, names[kSplitlines]) : Object();
  Object iterator = lines ? Object::steal(PyObject_GetIter(lines.ptr())) : Object();
  if (!iterator) {
    return -1;
  }
  while (Object line = Object::steal(PyIter_Next(iterator.ptr()))) {
    if (log_error(names, log, line) < 0) {
      return -1;
    }
  }
  return PyErr_Occurred() != nullptr ? -1 : 0;
}

// "<VERDICT>: <name>", then the details of each element of the verdict's
// kind in the report's order: pytest writes two error elements for a case
// whose setup and teardown both fail, which the parser gives as a list.
int log_outcome(const Names& names, Handle log, Handle name, Handle test_case,
                const Outcome& outcome) {
  Object headline =
      Object::steal(PyUnicode_FromFormat("%U: %U", names[outcome.verdict].ptr(), name.ptr()));
  if (!headline || log_error(names, log, headline) < 0) {
    return -1;
  }
  Object details = getitem(test_case, names[outcome.key]);
  if (!details) {
    return -1;
  }
  if (!PyList_Check(details.ptr())) {
    return log_details(names, log, details, outcome);
  }
  for (Py_ssize_t position = 0; position < PyList_GET_SIZE(details.ptr()); ++position) {
    Object element = Object::borrow(PyList_GET_ITEM(details.ptr(), position));
    if (log_details(names, log, element, outcome) < 0) {
      return -1;
    }
  }
  return 0;
}

// Logs the case's verdict and returns it.
Object judge_case(const Names& names, Handle log, Handle name, Handle test_case) {
  for (const Outcome& outcome : kOutcomes) {
    const int present = PySequence_Contains(test_case.ptr(), names[outcome.key].ptr());
    if (present < 0) {
      return {};
    }
    if (present != 0) {
      if (log_outcome(names, log, name, test_case, outcome) < 0) {
        return {};
      }
      return Object::borrow(names[outcome.verdict]);
    }
  }
  Object line = Object::steal(PyUnicode_FromFormat("PASS: %U", name.ptr()));
  if (!line || !call_method(log, names[kInfo], {line})) {
    return {};
  }
  return Object::borrow(names[kPass]);
}

// {case name: verdict} in report order; a repeated name keeps its first
// place and its last verdict.
Object judge_cases(const Names& names, Handle log, Handle test_cases) {
  Object case_result = Object::steal(PyDict_New());
  Object iterator = Object::steal(PyObject_GetIter(test_cases.ptr()));
  if (!case_result || !iterator) {
    return {};
  }
  while (Object test_case = Object::steal(PyIter_Next(iterator.ptr()))) {
    Object name = case_name_of(names, test_case);
    Object verdict = name ? judge_case(names, log, name, test_case) : Object();
    if (!verdict || PyDict_SetItem(case_result.ptr(), name.ptr(), verdict.ptr()) < 0) {
      return {};
    }
  }
  return PyErr_Occurred() != nullptr ? Object() : case_result;
}

// ctn.data.get("test_data") of the job's container.
Object recorded_test_data(Handle module) {
  Object container_class = lookup_attr(module, "container", "Container");
  if (!container_class) {
    return {};
  }
  Object container_name = lookup_attr(module, "vars", "CONTAINER_NAME");
  if (!container_name) {
    return {};
  }
  Object data = getattr(call(container_class, {container_name}), "data");
  if (!data) {
    return {};
  }
  Object key = text("test_data");
  return key ? call_method(data, "get", {key}) : Object();
}

// Uploads unless the job's container already holds test data.
int upload_unless_recorded(Handle module, const Names& names, Handle log, Handle case_result,
                           Handle test_case_info) {
  Object test_data = recorded_test_data(module);
  const int recorded = truth(test_data);
  if (recorded < 0) {
    return -1;
  }
  if (recorded == 0) {
    return upload_results(module, names, case_result, test_case_info);
  }
  Object line = text("added test data already, skip to add pytest record");
  return line && call_method(log, names[kInfo], {line}) ? 0 : -1;
}

// "TOTAL: 5, PASS: 3, FAIL: 1, ERROR: 0, SKIP: 1"
int log_totals(const Names& names, Handle log, const SuiteCounts& counts) {
  Object line = Object::steal(PyUnicode_FromFormat(
      "TOTAL: %S, PASS: %S, FAIL: %S, ERROR: %S, SKIP: %S", counts.total.ptr(), counts.passes.ptr(),
      counts.failures.ptr(), counts.errors.ptr(), counts.skipped.ptr()));
  return line && call_method(log, names[kInfo], {line}) ? 0 : -1;
}

// The suite's counts decide, never the per-case verdicts: skips never fail.
Object outcome_of(const SuiteCounts& counts) {
  Object failing = Object::steal(PyNumber_Add(counts.failures.ptr(), counts.errors.ptr()));
  Object zero = integer(0);
  if (!failing || !zero) {
    return {};
  }
  const int failed = PyObject_RichCompareBool(failing.ptr(), zero.ptr(), Py_GT);
  if (failed < 0) {
    return {};
  }
  if (failed != 0) {
    PyErr_Format(PyExc_Exception, "pytest case FAIL: %S, ERROR: %S", counts.failures.ptr(),
                 counts.errors.ptr());
    return {};
  }
  return none();
}

}  // namespace

Object digest_junit_report(Handle module, const Names& names, Handle log, Handle test_case_info,
                           Handle report_text) {
  Object report = call_module_function(module, "xmltodict", "parse", {report_text});
  Object test_suites = report ? getitem(report, "testsuites") : Object();
  Object test_suite = test_suites ? getitem(test_suites, "testsuite") : Object();
  if (!test_suite) {
    return {};
  }
  SuiteCounts counts;
  if (read_counts(module, test_suite, &counts) < 0) {
    return {};
  }
  Object test_cases = cases_of(test_suite);
  Object case_result = test_cases ? judge_cases(names, log, test_cases) : Object();
  if (!case_result || upload_unless_recorded(module, names, log, case_result, test_case_info) < 0 ||
      log_totals(names, log, counts) < 0) {
    return {};
  }
  return outcome_of(counts);
}

}  // namespace morvath::caddor
