/*
 * Builds a Python class at run time by calling type(name, bases, namespace) on a dict filled from
 * a constant table. Each table row joins a Python signature and docstring to a worker entry, and
 * make_method turns the row into a function. Rows flagged as hook wrappers are also decorated
 * through pytest before they enter the dict. A failed step ends the build with an empty Object.
 */
#include "caddor/plugin/plugin_class.hpp"

#include <array>

#include "caddor/cases/item_info.hpp"
#include "caddor/plugin/constructor.hpp"
#include "caddor/plugin/hook_workers.hpp"
#include "common/c_function.hpp"
#include "common/call.hpp"
#include "common/module_names.hpp"
#include "common/python_method.hpp"

namespace morvath::caddor {

namespace {

constexpr const char* kClassName = "AutoTestPlugin";

// Worker table entries; the trampolines call them with their parameters.
PyMethodDef init_worker{"__init__", c_function(init_plugin), METH_FASTCALL, nullptr};
PyMethodDef item_info_worker{"get_item_info", c_function(get_item_info), METH_FASTCALL, nullptr};
PyMethodDef collection_worker{"pytest_collection_modifyitems", c_function(filter_collection),
                              METH_FASTCALL, nullptr};
// Shared by the session start, call and teardown hooks, whose parameter lists differ; each keeps
// its own name and signature in the table.
PyMethodDef idle_worker{"idle_hook", c_function(idle_hook), METH_FASTCALL, nullptr};
PyMethodDef setup_worker{"pytest_runtest_setup", c_function(set_up_case), METH_FASTCALL, nullptr};
PyMethodDef finish_worker{"pytest_sessionfinish", c_function(finish_session), METH_FASTCALL,
                          nullptr};
// The worker takes four arguments although the signature below names three: the fourth is the
// outcome object it asks for the finished report.
PyMethodDef report_worker{"pytest_runtest_makereport", c_function(review_report), METH_FASTCALL,
                          nullptr};

// The methods in the order of the class body.
const std::array<MethodSpec, 9> kMethods{{
    {"__init__", "self, api_container_name=None", "初始化插件", &init_worker, false},
    {"get_item_info", "self, item",
     "\n        解析测试用例item, 获取所有修饰器(特别是@allure和@pytest修饰器)的内容\n        ",
     &item_info_worker, false},
    {"pytest_collection_modifyitems", "self, items",
     "测试用例收集完成后调用, 这里可以筛选掉一些不符合要求的用例", &collection_worker, false},
    {"pytest_sessionstart", "self, session", "测试会话开始前调用", &idle_worker, false},
    {"pytest_runtest_setup", "self, item", "用例执行前调用", &setup_worker, false},
    {"pytest_runtest_call", "self, item", "用例执行中调用", &idle_worker, false},
    {"pytest_runtest_teardown", "self, item, nextitem", "用例执行后调用", &idle_worker, false},
    {"pytest_sessionfinish", "self, session, exitstatus", "测试会话结束后, 清理资源",
     &finish_worker, false},
    {"pytest_runtest_makereport", "self, item, call",
     "\n        修改测试报, 将由于测量失败导致的ERROR改为FAIL\n        ", &report_worker, true},
}};

// pytest.hookimpl(tryfirst=True, hookwrapper=True)(function)
Object as_first_hook_wrapper(Handle module, Handle function) {
  Object hookimpl = lookup_attr(module, "pytest", "hookimpl");
  // Given keywords alone, hookimpl returns a decorator instead of marking a function, hence the
  // second call.
  Object decorator = call(hookimpl, {}, {{"tryfirst", Py_True}, {"hookwrapper", Py_True}});
  return call(decorator, {function});
}

Object class_namespace(Handle module) {
  Object ns = Object::steal(PyDict_New());
  Object module_name = Object::steal(PyModule_GetNameObject(module.ptr()));
  // Set explicitly because type() would otherwise take __module__ from the globals of whichever
  // Python frame is running.
  if (setitem(ns, "__module__", module_name) < 0 ||
      setitem(ns, "__qualname__", text(kClassName)) < 0) {
    return {};
  }
  // Dicts keep insertion order, so the class lists its methods in table order.
  for (const MethodSpec& spec : kMethods) {
    Object method = make_method(module, kClassName, spec);
    if (method && spec.hook_wrapper) {
      // The decorated function replaces the plain one before it is stored, so the class never
      // holds the unmarked hook.
      method = as_first_hook_wrapper(module, method);
    }
    if (setitem(ns, spec.name, method) < 0) {
      return {};
    }
  }
  return ns;
}

}  // namespace

Object make_plugin_class(Handle module) {
  Object ns = class_namespace(module);
  if (!ns) {
    return {};
  }
  Object bases = Object::steal(PyTuple_Pack(1, reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
  return call(reinterpret_cast<PyObject*>(&PyType_Type), {text(kClassName), bases, ns});
}

}  // namespace morvath::caddor
