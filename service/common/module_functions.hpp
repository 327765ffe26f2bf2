// Module-level functions of the extension modules.
//
// Each is a built-in function whose docstring starts with its text signature
// ("name($module, a, b=None)\n--\n\n" followed by the exact __doc__), so the
// host's introspection shows the exact parameter names. They are bound into
// the module one by one, after the names before them, so the module's
// namespace lists every name in its order of definition.
//
// Every one has the same entry: the host's own parser binds the arguments,
// by position or by keyword, so a missing, repeated or unknown argument gets
// the host's TypeError; then the body runs behind the exception barrier
// (common/entry.hpp). A file defines one from its body, `Object
// update(Handle module, Handle folder_name)`:
//
//   constexpr FunctionParameters kParameters{"update", {"folder_name"}, 1};
//   PyMethodDef kUpdate =
//       module_function<kParameters, update>("update($module, folder_name)\n--\n\n");
#pragma once

#include <array>
#include <cstddef>
#include <utility>

#include "common/c_function.hpp"
#include "common/entry.hpp"
#include "common/object.hpp"

namespace morvath {

// `def` as a built-in function whose __self__ is the module (the worker
// finds every other name through it) and whose __module__ is its name.
Object bound_function(Handle module, PyMethodDef* def);

// Binds `def` into the module under its own name, as bound_function makes it.
int add_function(Handle module, PyMethodDef* def);

// What the host's parser needs to bind a function's arguments: the
// function's name, its parameters in order, and how many of them, from the
// first, must be given; the others default to None. Made at compile time.
template <std::size_t Count, std::size_t NameSize>
struct FunctionParameters {
  constexpr FunctionParameters(const char (&function)[NameSize],
                               const char* const (&parameters)[Count], std::size_t required)
      : name(function), required(required) {
    // at() in a constant expression: a slip past the end does not compile.
    std::size_t index = 0;
    std::size_t letters = 0;
    for (const char* parameter : parameters) {
      if (index == required) {
        format.at(letters++) = '|';
      }
      names.at(index++) = parameter;
      format.at(letters++) = 'O';
    }
    format.at(letters++) = ':';
    for (const char letter : function) {
      if (letter != '\0') {
        format.at(letters++) = letter;
      }
    }
  }

  [[nodiscard]] static constexpr std::size_t count() noexcept { return Count; }

  const char* name;
  std::size_t required;
  // Null-terminated, as the parser takes them.
  std::array<const char*, Count + 1> names{};
  // "OO|O:name": an object a parameter, the optional ones after "|", and
  // the name that the parser's errors show.
  std::array<char, Count + NameSize + 2> format{};
};

namespace detail {

template <const auto& Parameters, auto Body, std::size_t... Index>
Object bind_and_run(PyObject* module, PyObject* args, PyObject* kwargs,
                    std::index_sequence<Index...> /*parameters*/) {
  // Borrowed from the call's tuple and dict, which outlive the body.
  PyObject* values[] = {(Index < Parameters.required ? nullptr : Py_None)...};
  // The parser's keyword list lost its const only in later interpreters.
  if (PyArg_ParseTupleAndKeywords(args, kwargs, Parameters.format.data(),
                                  const_cast<char**>(Parameters.names.data()),  // NOLINT
                                  &values[Index]...) == 0) {
    return {};
  }
  return Body(module, values[Index]...);
}

}  // namespace detail

// The entry the interpreter calls (METH_VARARGS | METH_KEYWORDS): `Body`
// takes the module and one Handle a parameter, and returns an Object.
template <const auto& Parameters, auto Body>
PyObject* module_entry(PyObject* module, PyObject* args, PyObject* kwargs) noexcept {
  static_assert(Parameters.required <= Parameters.count(), "more required than there are");
  return guarded([&] {
    return detail::bind_and_run<Parameters, Body>(module, args, kwargs,
                                                  std::make_index_sequence<Parameters.count()>());
  });
}

// The method table's entry of the function; `doc` starts with its text
// signature, which must name the same parameters.
template <const auto& Parameters, auto Body>
PyMethodDef module_function(const char* doc) noexcept {
  return {Parameters.name, c_function(&module_entry<Parameters, Body>),
          METH_VARARGS | METH_KEYWORDS, doc};
}

}  // namespace morvath
