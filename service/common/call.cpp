/*
 * Wraps the interpreter's attribute, call, item and conversion functions so that failures chain:
 * an empty handle passed in gives a failed result, with no new exception raised for it. The call
 * functions and the method call by C name end in vectorcall, which lays the arguments out in an
 * ArgumentBuffer; the method call by key object fills a buffer of its own. The item and equality
 * overloads that take C strings build a str first and hand over to the others.
 */
#include "common/call.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace morvath {

Object getattr(Handle object, const char* name) {
  if (!object) {
    return {};
  }
  return Object::steal(PyObject_GetAttrString(object.ptr(), name));
}

Object getattr(Handle object, Handle key) {
  if (!key || !object) {
    return {};
  }
  return Object::steal(PyObject_GetAttr(object.ptr(), key.ptr()));
}

Lookup getattr_optional(Handle object, const char* name, Object* value) {
  Object found = getattr(object, name);
  if (found) {
    *value = std::move(found);
    return Lookup::kFound;
  }
  // An empty object is tested first: its earlier exception may itself be an AttributeError, and
  // clearing that would turn a failure into kAbsent.
  if (!object || !PyErr_ExceptionMatches(PyExc_AttributeError)) {
    return Lookup::kError;
  }
  PyErr_Clear();
  return Lookup::kAbsent;
}

int setattr(Handle object, const char* name, Handle value) {
  // An empty value must stop here, because PyObject_SetAttrString takes a null value as a request
  // to delete the attribute.
  if (!object || !value) {
    return -1;
  }
  return PyObject_SetAttrString(object.ptr(), name, value.ptr());
}

int setattr(Handle object, Handle key, Handle value) {
  if (!key || !object || !value) {
    return -1;
  }
  return PyObject_SetAttr(object.ptr(), key.ptr(), value.ptr());
}

namespace {

// Arguments of one vectorcall, kept in a small buffer with a free slot in
// front so the callee may prepend a bound self (PY_VECTORCALL_ARGUMENTS_OFFSET).
constexpr std::size_t kInlineArguments = 8;

// Holds plain pointers without owning them, so the caller keeps the arguments alive until the call
// returns. data_ may point into inline_ of the same object, and a copied or moved buffer would
// still point at the old one, hence the deleted operations.
class ArgumentBuffer {
 public:
  ArgumentBuffer(const ArgumentBuffer&) = delete;
  ArgumentBuffer(ArgumentBuffer&&) = delete;
  ArgumentBuffer& operator=(const ArgumentBuffer&) = delete;
  ArgumentBuffer& operator=(ArgumentBuffer&&) = delete;
  ~ArgumentBuffer() = default;
  explicit ArgumentBuffer(std::size_t count) {
    // One slot is added for the free one in front: 8 arguments need 9 slots and fit inline, 9 need
    // 10 and go to the heap.
    if (count + 1 > inline_.size()) {
      heap_.resize(count + 1);
      data_ = heap_.data();
    }
  }
  PyObject** slots() noexcept { return data_ + 1; }

 private:
  std::array<PyObject*, kInlineArguments + 1> inline_{};
  std::vector<PyObject*> heap_;
  PyObject** data_ = inline_.data();
};

bool any_empty(std::initializer_list<Handle> args, std::initializer_list<Keyword> kwargs) {
  return std::any_of(args.begin(), args.end(), [](Handle arg) { return !arg; }) ||
         std::any_of(kwargs.begin(), kwargs.end(),
                     [](const Keyword& keyword) { return !keyword.value; });
}

Object vectorcall(Handle callable, std::initializer_list<Handle> args,
                  std::initializer_list<Keyword> kwargs) {
  if (!callable || any_empty(args, kwargs)) {
    return {};
  }
  ArgumentBuffer buffer(args.size() + kwargs.size());
  PyObject** slots = buffer.slots();
  std::size_t index = 0;
  for (Handle arg : args) {
    slots[index++] = arg.ptr();
  }
  Object names;
  if (kwargs.size() != 0) {
    names = Object::steal(PyTuple_New(static_cast<Py_ssize_t>(kwargs.size())));
    if (!names) {
      return {};
    }
    Py_ssize_t position = 0;
    for (const Keyword& keyword : kwargs) {
      PyObject* name = PyUnicode_InternFromString(keyword.name);
      if (name == nullptr) {
        return {};
      }
      // PyTuple_SET_ITEM takes over the new reference, so name is not released here. The value
      // goes behind the positional arguments, in the same order as its name.
      PyTuple_SET_ITEM(names.ptr(), position++, name);
      slots[index++] = keyword.value.ptr();
    }
  }
  // Only positional arguments are counted; the callee finds the keyword values behind them through
  // names. With 2 positional and 1 keyword the count is 2, though 3 slots are filled.
  const auto positional = static_cast<std::size_t>(args.size()) | PY_VECTORCALL_ARGUMENTS_OFFSET;
  return Object::steal(PyObject_Vectorcall(callable.ptr(), slots, positional, names.ptr()));
}

}  // namespace

Object call(Handle callable, std::initializer_list<Handle> args) {
  return vectorcall(callable, args, {});
}

Object call(Handle callable, std::initializer_list<Handle> args,
            std::initializer_list<Keyword> kwargs) {
  return vectorcall(callable, args, kwargs);
}

Object call_method(Handle object, const char* name, std::initializer_list<Handle> args) {
  Object method = getattr(object, name);
  if (!method) {
    return {};
  }
  return call(method, args);
}

Object call_method(Handle object, Handle key, std::initializer_list<Handle> args) {
  // The method is called without making a bound method first; the lookup
  // and its errors are those of getattr.
  if (!key || !object || any_empty(args, {})) {
    return {};
  }
  ArgumentBuffer buffer(args.size() + 1);
  PyObject** slots = buffer.slots();
  // The object takes the first argument slot and is counted, so one argument gives a count of 2.
  slots[0] = object.ptr();
  std::size_t index = 1;
  for (Handle arg : args) {
    slots[index++] = arg.ptr();
  }
  const auto count = (args.size() + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET;
  return Object::steal(PyObject_VectorcallMethod(key.ptr(), slots, count, nullptr));
}

Object getitem(Handle object, Handle key) {
  if (!object || !key) {
    return {};
  }
  return Object::steal(PyObject_GetItem(object.ptr(), key.ptr()));
}

Object getitem(Handle object, const char* key) {
  Object name = text(key);
  if (!name) {
    return {};
  }
  return getitem(object, name);
}

int setitem(Handle object, const char* key, Handle value) {
  Object name = text(key);
  if (!name) {
    return -1;
  }
  return setitem(object, name, value);
}

int setitem(Handle object, Handle key, Handle value) {
  if (!object || !key || !value) {
    return -1;
  }
  return PyObject_SetItem(object.ptr(), key.ptr(), value.ptr());
}

Object text(std::string_view utf8) {
  return Object::steal(
      PyUnicode_FromStringAndSize(utf8.data(), static_cast<Py_ssize_t>(utf8.size())));
}

Object str(Handle object) { return object ? Object::steal(PyObject_Str(object.ptr())) : Object(); }

Object integer(long long value) { return Object::steal(PyLong_FromLongLong(value)); }

Object boolean(bool value) { return Object::borrow(value ? Py_True : Py_False); }

Object concat(Handle left, Handle right) {
  if (!left || !right) {
    return {};
  }
  return Object::steal(PyUnicode_Concat(left.ptr(), right.ptr()));
}

int truth(Handle value) { return value ? PyObject_IsTrue(value.ptr()) : -1; }

int truth_of_method(Handle object, const char* method) {
  Object result = call_method(object, method);
  // A failed call leaves result empty, which truth turns into -1.
  return truth(result);
}

int equal(Handle object, Handle other) {
  // The host's ==, then its truth test, as in code. Two exact strings are
  // compared directly: their equality cannot be overridden, and the hooks
  // compare node ids once per stored record.
  if (!object || !other) {
    return -1;
  }
  if (PyUnicode_CheckExact(object.ptr()) && PyUnicode_CheckExact(other.ptr())) {
    // Unequal lengths settle it without comparing characters: "ab" against "abc" answers 0 from 2
    // and 3 alone.
    return object == other ||
                   (PyUnicode_GET_LENGTH(object.ptr()) == PyUnicode_GET_LENGTH(other.ptr()) &&
                    PyUnicode_Compare(object.ptr(), other.ptr()) == 0)
               ? 1
               : 0;
  }
  // An overridden == may return an object that is no bool, so its truth is tested separately;
  // either step can raise.
  Object result = Object::steal(PyObject_RichCompare(object.ptr(), other.ptr(), Py_EQ));
  if (!result) {
    return -1;
  }
  return PyObject_IsTrue(result.ptr());
}

int equal(Handle object, const char* other) {
  Object right = text(other);
  if (!right) {
    return -1;
  }
  return equal(object, right);
}

}  // namespace morvath
