/*
 * Reads and fills a module's namespace. Both lookup overloads end in lookup_key, which asks
 * dict_item for the module's dictionary first and the builtins second; the attribute and call
 * helpers start from lookup and add one step each. The import functions that take a module work
 * the other way and bind names that a later lookup finds.
 */
#include "common/module_names.hpp"

namespace morvath {

namespace {

// dict[key] as a reference of its own: kFound, kAbsent (no error set) or
// kError. Without the GIL another thread may replace the entry at any time,
// so the reference is taken inside the dictionary's own lookup where the
// interpreter offers that.
Lookup dict_item(PyObject* dict, PyObject* key, Object* value) {
#if PY_VERSION_HEX >= 0x030D0000
  PyObject* found = nullptr;
  // The result is 1, 0 or -1 for found, missing or failed, and `found` is a new reference, hence
  // steal below.
  const int result = PyDict_GetItemRef(dict, key, &found);
  if (result <= 0) {
    return result < 0 ? Lookup::kError : Lookup::kAbsent;
  }
  *value = Object::steal(found);
  return Lookup::kFound;
#else
  // Null means either a missing key or a failure, and only the error indicator tells them apart,
  // so no exception may be pending on entry or a plain miss reads as kError.
  PyObject* found = PyDict_GetItemWithError(dict, key);
  if (found == nullptr) {
    return PyErr_Occurred() != nullptr ? Lookup::kError : Lookup::kAbsent;
  }
  *value = Object::borrow(found);
  return Lookup::kFound;
#endif
}

Object lookup_key(Handle module, Handle key) {
  PyObject* globals = PyModule_GetDict(module.ptr());
  if (globals == nullptr) {
    return {};
  }
  Object value;
  Lookup found = dict_item(globals, key.ptr(), &value);
  // kError leaves here too: `value` is still empty then, which reports the failure, and the
  // builtins are not searched with an exception set.
  if (found != Lookup::kAbsent) {
    return value;
  }
  PyObject* builtins = PyEval_GetBuiltins();
  found = builtins == nullptr ? Lookup::kAbsent : dict_item(builtins, key.ptr(), &value);
  if (found != Lookup::kAbsent) {
    return value;
  }
  // An exception that is already set stays; NameError is raised only for a plain miss in both
  // dictionaries.
  if (PyErr_Occurred() == nullptr) {
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", key.ptr());
  }
  return {};
}

}  // namespace

Object lookup(Handle module, const char* name) {
  Object key = Object::steal(PyUnicode_InternFromString(name));
  if (!key) {
    return {};
  }
  return lookup_key(module, key);
}

// An empty key is an earlier failure, so its exception is passed on untouched.
Object lookup(Handle module, Handle key) {
  if (!key) {
    return {};
  }
  return lookup_key(module, key);
}

Object call_global(Handle module, const char* name, std::initializer_list<Handle> args) {
  // `callable` holds its own reference, so the function survives even if the call rebinds its name
  // in the module.
  Object callable = lookup(module, name);
  if (!callable) {
    return {};
  }
  return call(callable, args);
}

Object call_global(Handle module, const char* name, std::initializer_list<Handle> args,
                   std::initializer_list<Keyword> kwargs) {
  Object callable = lookup(module, name);
  if (!callable) {
    return {};
  }
  return call(callable, args, kwargs);
}

Object lookup_attr(Handle module, const char* object_name, const char* attribute) {
  Object object = lookup(module, object_name);
  if (!object) {
    return {};
  }
  return getattr(object, attribute);
}

Object lookup_attr(Handle module, Handle object_key, Handle attribute_key) {
  Object object = lookup(module, object_key);
  if (!object) {
    return {};
  }
  return getattr(object, attribute_key);
}

Object call_module_function(Handle module, const char* object_name, const char* function,
                            std::initializer_list<Handle> args) {
  Object callable = lookup_attr(module, object_name, function);
  if (!callable) {
    return {};
  }
  return call(callable, args);
}

Object call_module_function(Handle module, const char* object_name, const char* function,
                            std::initializer_list<Handle> args,
                            std::initializer_list<Keyword> kwargs) {
  Object callable = lookup_attr(module, object_name, function);
  if (!callable) {
    return {};
  }
  return call(callable, args, kwargs);
}

Object import_module(const char* name) { return Object::steal(PyImport_ImportModule(name)); }

int import_into(Handle module, const char* name) {
  Object imported = import_module(name);
  if (!imported) {
    return -1;
  }
  return PyModule_AddObjectRef(module.ptr(), name, imported.ptr());
}

int import_from_into(Handle module, const char* package, const char* name) {
  // The parentheses in "(s)" make a one-element tuple; "s" alone would build a bare string.
  Object fromlist = Object::steal(Py_BuildValue("(s)", name));
  if (!fromlist) {
    return -1;
  }
  // With a from-list, the import machinery also imports `name` when it is a
  // submodule of the package, as `from package import name` does.
  Object imported = Object::steal(PyImport_ImportModuleLevel(
      package, PyModule_GetDict(module.ptr()), nullptr, fromlist.ptr(), 0));
  if (!imported) {
    return -1;
  }
  Object value = getattr(imported, name);
  if (!value) {
    // Only a missing attribute turns into ImportError; anything else the attribute read raised
    // goes out unchanged.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
      return -1;
    }
    // Cleared before the strings are built, since those calls need an empty error indicator.
    PyErr_Clear();
    Object message =
        Object::steal(PyUnicode_FromFormat("cannot import name '%s' from '%s'", name, package));
    if (!message) {
      return -1;
    }
    Object package_name = text(package);
    if (!package_name) {
      return -1;
    }
    PyErr_SetImportError(message.ptr(), package_name.ptr(), nullptr);
    return -1;
  }
  return PyModule_AddObjectRef(module.ptr(), name, value.ptr());
}

}  // namespace morvath
