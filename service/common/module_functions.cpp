/*
 * Makes a function object from a method definition and adds it to the module under ml_name. The
 * definition must outlive the function, which points to it.
 */
#include "common/module_functions.hpp"

namespace morvath {

Object bound_function(Handle module, PyMethodDef* def) {
  Object module_name = Object::steal(PyModule_GetNameObject(module.ptr()));
  if (!module_name) {
    return {};
  }
  return Object::steal(PyCFunction_NewEx(def, module.ptr(), module_name.ptr()));
}

int add_function(Handle module, PyMethodDef* def) {
  Object function = bound_function(module, def);
  if (!function) {
    return -1;
  }
  return PyModule_AddObjectRef(module.ptr(), def->ml_name, function.ptr());
}

}  // namespace morvath
