// Attribute access, calls and small conversions on interpreter objects.
//
// Every function follows the Object convention of object.hpp: an empty
// result means an interpreter exception is set. Functions returning int
// follow the C API: 0 on success, -1 on error; a test of the host's truth
// (truth, equal, and the predicates built on them) answers 1 for true, 0
// for false and -1 on error, as PyObject_IsTrue does. Any other result
// with more than one way to succeed is a named enum (Lookup for a lookup
// that may find nothing).
//
// An empty Handle given as an argument stands for a failure already
// reported (an Object that could not be made): the function fails at once
// and leaves that exception as it is. So results can be passed on without a
// check in between, as in call_method(name, "replace", {text("a"), text("b")}).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "common/object.hpp"

namespace morvath {

// One keyword argument of a call: the parameter name and the value.
struct Keyword {
  const char* name = nullptr;
  Handle value;
};

// object.name
Object getattr(Handle object, const char* name);
// object.<key>, the key an interned str such as names[kLog].
Object getattr(Handle object, Handle key);
// getattr(object, name) when the attribute is there: kFound with *value
// set; kAbsent, no exception set, when getting it raised AttributeError (as
// the host's hasattr() tells it); kError with any other error.
Lookup getattr_optional(Handle object, const char* name, Object* value);
// object.name = value
int setattr(Handle object, const char* name, Handle value);
int setattr(Handle object, Handle key, Handle value);

// callable(*args)
Object call(Handle callable, std::initializer_list<Handle> args = {});
// callable(*args, **kwargs), the keywords in the order given
Object call(Handle callable, std::initializer_list<Handle> args,
            std::initializer_list<Keyword> kwargs);
// object.name(*args)
Object call_method(Handle object, const char* name, std::initializer_list<Handle> args = {});
Object call_method(Handle object, Handle key, std::initializer_list<Handle> args = {});

// object[key] and object[key] = value, through the host's subscript.
Object getitem(Handle object, Handle key);
Object getitem(Handle object, const char* key);
int setitem(Handle object, const char* key, Handle value);
int setitem(Handle object, Handle key, Handle value);

// A new str from UTF-8 text.
Object text(std::string_view utf8);
// str(object)
Object str(Handle object);
// A new int.
Object integer(long long value);
// A new bool.
Object boolean(bool value);
// Left + right, both str (concatenation of texts).
Object concat(Handle left, Handle right);

// The host's truth test of value: 1, 0, or -1 on error (an empty value is
// an earlier failure).
int truth(Handle value);

// truth(object.method()): 1, 0, or -1 with the error set.
int truth_of_method(Handle object, const char* method);

// object == other, by the host's comparison; -1 on error.
int equal(Handle object, Handle other);
int equal(Handle object, const char* other);

}  // namespace morvath
