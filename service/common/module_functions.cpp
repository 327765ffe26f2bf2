#include "common/module_functions.hpp"

namespace morvath {

int add_function(Handle module, PyMethodDef* def) {
  Object module_name = Object::steal(PyModule_GetNameObject(module.ptr()));
  if (!module_name) {
    return -1;
  }
  Object function = Object::steal(PyCFunction_NewEx(def, module.ptr(), module_name.ptr()));
  if (!function) {
    return -1;
  }
  return PyModule_AddObjectRef(module.ptr(), def->ml_name, function.ptr());
}

}  // namespace morvath
