/*
 * Generates small Python functions and ties each to a C++ worker. make_method writes the def as
 * text, runs it in a private dictionary that holds the worker as _worker, takes the function out,
 * registers its source text and then sets its attributes. The function keeps that dictionary as
 * its globals, so it finds _worker there at each call and not in the module.
 */
#include "common/python_method.hpp"

#include <string>
#include <string_view>

#include "common/call.hpp"
#include "common/module_functions.hpp"
#include "common/source_lines.hpp"

namespace morvath {

namespace {

// "self, item, api_container_name=None" -> "self, item, api_container_name"
std::string argument_names(std::string_view parameters) {
  // The text is split at each comma, so a default value must not contain one: "a=(1, 2)" would
  // come apart into "a" and "2)".
  std::string names;
  std::size_t start = 0;
  while (start <= parameters.size()) {
    std::size_t comma = parameters.find(',', start);
    std::string_view parameter = parameters.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // " item=None" becomes " item" here and "item" after the trimming; without '=' the find gives
    // npos and the whole part stays.
    parameter = parameter.substr(0, parameter.find('='));
    while (!parameter.empty() && parameter.front() == ' ') {
      parameter.remove_prefix(1);
    }
    while (!parameter.empty() && parameter.back() == ' ') {
      parameter.remove_suffix(1);
    }
    if (!names.empty()) {
      names += ", ";
    }
    names += parameter;
    if (comma == std::string_view::npos) {
      break;
    }
    start = comma + 1;
  }
  return names;
}

// For name "update" and parameters "self, a=None" the plain form is "def update(self, a=None):"
// followed by "return _worker(self, a)". The defaults are applied by the def, so the worker gets a
// value for each parameter.
std::string trampoline_source(const MethodSpec& spec) {
  std::string source = "def ";
  source += spec.name;
  source += '(';
  source += spec.parameters;
  source += "):\n";
  const std::string names = argument_names(spec.parameters);
  if (spec.hook_wrapper) {
    // The wrapper's single suspension point: pytest resumes it with the
    // outcome of the wrapped hook implementations.
    source += "    outcome = yield\n    _worker(" + names + ", outcome)\n";
  } else {
    source += "    return _worker(" + names + ")\n";
  }
  return source;
}

Object private_globals(Handle module, const MethodSpec& spec) {
  Object globals = builtins_only_globals();
  if (!globals) {
    return {};
  }
  Object module_name = Object::steal(PyModule_GetNameObject(module.ptr()));
  Object worker = module_name ? bound_function(module, spec.worker) : Object();
  if (!worker) {
    return {};
  }
  // __name__ gives the new function its __module__.
  if (PyDict_SetItemString(globals.ptr(), "__name__", module_name.ptr()) < 0 ||
      PyDict_SetItemString(globals.ptr(), "_worker", worker.ptr()) < 0) {
    return {};
  }
  return globals;
}

}  // namespace

Object builtins_only_globals() {
  Object globals = Object::steal(PyDict_New());
  PyObject* builtins = PyEval_GetBuiltins();
  if (!globals || builtins == nullptr ||
      PyDict_SetItemString(globals.ptr(), "__builtins__", builtins) < 0) {
    return {};
  }
  return globals;
}

Object function_from_source(const char* source, const char* filename, const char* name,
                            Handle globals) {
  // Running the def leaves the function in `globals`; the evaluation's own result matters only as
  // a sign of success.
  Object code = Object::steal(Py_CompileString(source, filename, Py_file_input));
  Object executed =
      code ? Object::steal(PyEval_EvalCode(code.ptr(), globals.ptr(), globals.ptr())) : Object();
  if (!executed) {
    return {};
  }
  // The dictionary's reference is borrowed, so one is taken before the deletion below drops it.
  Object function = Object::borrow(PyDict_GetItemString(globals.ptr(), name));
  if (!function || PyDict_DelItemString(globals.ptr(), name) < 0) {
    // PyDict_GetItemString sets no error for a missing name, and an empty result must carry one.
    if (PyErr_Occurred() == nullptr) {
      PyErr_SetString(PyExc_SystemError, "compiled source did not define its function");
    }
    return {};
  }
  return function;
}

Object make_method(Handle module, const char* class_name, const MethodSpec& spec) {
  Object globals = private_globals(module, spec);
  if (!globals) {
    return {};
  }
  const std::string source = trampoline_source(spec);
  const char* module_name = PyModule_GetName(module.ptr());
  if (module_name == nullptr) {
    return {};
  }
  const std::string qualname = std::string(class_name) + "." + spec.name;
  const std::string filename = code_file_name(module_name, qualname.c_str());
  // The function and the registered text must share the same file name, or the source lines cannot
  // be found from the code object.
  Object function = function_from_source(source.c_str(), filename.c_str(), spec.name, globals);
  if (!function || register_source(filename, source) < 0) {
    return {};
  }
  // The def ran outside a class body, so its __qualname__ is the bare name until it is set here.
  Object qualname_text = text(qualname.c_str());
  if (!qualname_text || setattr(function, "__qualname__", qualname_text) < 0) {
    return {};
  }
  if (spec.doc != nullptr) {
    Object doc = text(spec.doc);
    if (!doc || setattr(function, "__doc__", doc) < 0) {
      return {};
    }
  }
  return function;
}

// For a hook wrapper `expected` counts the outcome as well: parameters "self, item" make it 3.
bool check_arity(const char* function, Py_ssize_t given, Py_ssize_t expected) {
  if (given == expected) {
    return true;
  }
  PyErr_Format(PyExc_TypeError, "%s() takes exactly %zd arguments (%zd given)", function, expected,
               given);
  return false;
}

}  // namespace morvath
