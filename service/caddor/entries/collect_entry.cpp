// collect_pytest_case: the labelled cases of a test file or directory, from
// a collection-only pytest run with the plugin attached.
#include <initializer_list>

#include "caddor/entries/entries.hpp"
#include "caddor/entries/pytest_session.hpp"
#include "common/call.hpp"
#include "common/files.hpp"
#include "common/module_functions.hpp"
#include "common/module_names.hpp"

namespace morvath::caddor {

namespace {

// py_path.split("/")[0]
Object project_of(Handle py_path) {
  Object separator = text("/");
  if (!separator) {
    return {};
  }
  Object pieces = call_method(py_path, "split", {separator});
  Object first = integer(0);
  return first ? getitem(pieces, first) : Object();
}

// Removes one cache folder; a folder missing or not removable is passed over.
int remove_cache(Handle module, std::initializer_list<Handle> parts) {
  return remove_tree(module, path_join(module, parts), TreeErrors::kIgnore);
}

// pytest's cache and the bytecode folders at the top of the root and of
// the project folder; deeper bytecode folders stay.
int clear_caches(Handle module, Handle root_path, Handle py_path) {
  Object cache = text(".pytest_cache");
  Object bytecode = text("__pycache__");
  if (!cache || !bytecode || remove_cache(module, {root_path, cache}) < 0 ||
      remove_cache(module, {root_path, bytecode}) < 0) {
    return -1;
  }
  Object project = project_of(py_path);
  return remove_cache(module, {root_path, project, bytecode});
}

Object collect(Handle module, Handle root_path, Handle py_path, Handle py_argv,
               Handle api_container_name) {
  if (clear_caches(module, root_path, py_path) < 0) {
    return {};
  }
  Object plugin = call_global(module, "AutoTestPlugin", {api_container_name});
  if (!plugin) {
    return {};
  }
  Object argv = Object::steal(Py_BuildValue("[sOssO]", "--rootdir", root_path.ptr(), "-qq",
                                            "--collect-only", py_path.ptr()));
  if (!argv) {
    return {};
  }
  Object arguments = Object::steal(PyNumber_Add(argv.ptr(), py_argv.ptr()));
  if (!arguments || !run_pytest_main(module, arguments, plugin)) {
    return {};
  }
  return getattr(plugin, "test_cases");
}

constexpr FunctionParameters kParameters{
    "collect_pytest_case", {"root_path", "py_path", "py_argv", "api_container_name"}, 3};

}  // namespace

PyMethodDef collect_pytest_case_def = module_function<kParameters, collect>(
    "collect_pytest_case($module, root_path, py_path, py_argv, api_container_name=None)\n--\n\n"
    "收集指定测试文件或目录中的所有测试用例");

}  // namespace morvath::caddor
