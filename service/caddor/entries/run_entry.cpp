// run_pytest_case: the chosen cases run through pytest in this interpreter
// with the plugin attached; the outcome then comes from the JUnit report.
#include <cstdio>

#include "caddor/entries/entries.hpp"
#include "caddor/entries/pytest_session.hpp"
#include "caddor/module_state.hpp"
#include "caddor/names.hpp"
#include "caddor/report/junit_digest.hpp"
#include "caddor/results/results_folder.hpp"
#include "caddor/results/run_report.hpp"
#include "common/call.hpp"
#include "common/files.hpp"
#include "common/module_functions.hpp"
#include "common/module_names.hpp"

namespace morvath::caddor {

namespace {

using namespace names;  // NOLINT(google-build-using-namespace)

// [record["test_case"] for record in test_case_info]
Object case_list_of(const Names& names, Handle test_case_info) {
  Object cases = Object::steal(PyList_New(0));
  Object iterator = Object::steal(PyObject_GetIter(test_case_info.ptr()));
  if (!cases || !iterator) {
    return {};
  }
  while (Object record = Object::steal(PyIter_Next(iterator.ptr()))) {
    Object test_case = getitem(record, names[kTestCase]);
    if (!test_case || PyList_Append(cases.ptr(), test_case.ptr()) < 0) {
      return {};
    }
  }
  return PyErr_Occurred() != nullptr ? Object() : cases;
}

// "pytest case list:", then "[01]: <node id>" and so on.
int log_case_list(const Names& names, Handle log, Handle case_list) {
  Object heading = text("pytest case list:");
  if (!heading || !call_method(log, names[kInfo], {heading})) {
    return -1;
  }
  for (Py_ssize_t index = 0; index < PyList_GET_SIZE(case_list.ptr()); ++index) {
    char number[32];
    std::snprintf(number, sizeof number, "[%02zd]: ", index + 1);
    Object line = Object::steal(
        PyUnicode_FromFormat("%s%S", number, PyList_GET_ITEM(case_list.ptr(), index)));
    if (!line || !call_method(log, names[kInfo], {line})) {
      return -1;
    }
  }
  return 0;
}

// The fixed options; an agent's container asks for captured output off and
// long tracebacks.
Object fixed_options(Handle module, Handle root_path, Handle xml_report, Handle allure_path) {
  Object junit = concat(text("--junitxml="), xml_report);
  Object allure = concat(text("--alluredir="), allure_path);
  if (!junit || !allure) {
    return {};
  }
  Object argv = Object::steal(Py_BuildValue("[sOsOO]", "--rootdir", root_path.ptr(),
                                            "--log-level=60", junit.ptr(), allure.ptr()));
  Object container_name = lookup_attr(module, "vars", "CONTAINER_NAME");
  Object agent = text("AGENT");
  if (!argv || !container_name || !agent) {
    return {};
  }
  const int on_agent = PySequence_Contains(container_name.ptr(), agent.ptr());
  if (on_agent < 0) {
    return {};
  }
  Object extra = Object::steal(
      on_agent != 0 ? Py_BuildValue("[ssss]", "-v", "-s", "--tb=long", "--disable-warnings")
                    : Py_BuildValue("[sss]", "-v", "--tb=short", "--disable-warnings"));
  if (!extra || PyList_SetSlice(argv.ptr(), PY_SSIZE_T_MAX, PY_SSIZE_T_MAX, extra.ptr()) < 0) {
    return {};
  }
  return argv;
}

// argv + py_argv + case_list: the caller's options after the fixed ones,
// the case selections last.
Object final_arguments(Handle argv, Handle py_argv, Handle case_list) {
  Object with_caller = Object::steal(PyNumber_Add(argv.ptr(), py_argv.ptr()));
  if (!with_caller) {
    return {};
  }
  return Object::steal(PyNumber_Add(with_caller.ptr(), case_list.ptr()));
}

// pytest.main(arguments, plugins=[AutoTestPlugin()]); its exit status plays
// no part, the report decides.
int run_pytest(Handle module, Handle arguments) {
  Object plugin = call_global(module, "AutoTestPlugin");
  return plugin && run_pytest_main(module, arguments, plugin) ? 0 : -1;
}

// The folder holding TEST_PATH and the allure results folder, which is
// made when missing and otherwise used with whatever it holds, are the
// caller's: whoever else may change their entries may change the results.
// The folder is looked at before anything is made in it, and again once
// the allure folder's making may have made it.
int prepare_folders(Handle module, Handle xml_report, Handle allure_path) {
  Object folder = folder_holding(module, xml_report);
  if (!folder || check_results_folder(folder, Missing::kAllowed) < 0 ||
      make_folders_when_missing(module, allure_path, FolderThere::kAnyEntry) < 0 ||
      check_results_folder(folder, Missing::kRefused) < 0) {
    return -1;
  }
  return check_results_folder(allure_path, Missing::kRefused);
}

Object run(Handle module, const Names& names, Handle root_path, Handle test_case_info,
           Handle py_argv) {
  Object log = lookup_attr(module, "vars", "EVENT_LOGGER");
  if (!log) {
    return {};
  }
  Object case_list = case_list_of(names, test_case_info);
  if (!case_list || log_case_list(names, log, case_list) < 0) {
    return {};
  }
  Object xml_report = test_path_with(module, "-xml-report.xml");
  if (!xml_report) {
    return {};
  }
  Object allure_path = test_path_with(module, "-allure-report");
  if (!allure_path || prepare_folders(module, xml_report, allure_path) < 0) {
    return {};
  }
  Object argv = fixed_options(module, root_path, xml_report, allure_path);
  if (!argv) {
    return {};
  }
  Object arguments = final_arguments(argv, py_argv, case_list);
  RunStart start;
  if (!arguments || make_report_anew(xml_report, &start) < 0 || run_pytest(module, arguments) < 0) {
    return {};
  }
  Object report_text = read_run_report(xml_report, start);
  if (!report_text) {
    return {};
  }
  return digest_junit_report(module, names, log, test_case_info, report_text);
}

// The hooks and the digest read the names this module object interned.
Object run_pytest_case(Handle module, Handle root_path, Handle test_case_info, Handle py_argv) {
  const ModuleState* state = state_of(module);
  if (state == nullptr) {
    return {};
  }
  return run(module, state->names, root_path, test_case_info, py_argv);
}

constexpr FunctionParameters kParameters{
    "run_pytest_case", {"root_path", "test_case_info", "py_argv"}, 3};

}  // namespace

PyMethodDef run_pytest_case_def = module_function<kParameters, run_pytest_case>(
    "run_pytest_case($module, root_path, test_case_info, py_argv)\n--\n\n");

}  // namespace morvath::caddor
