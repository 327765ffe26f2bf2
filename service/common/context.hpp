// The with statement: a context manager entered, used and always exited.
#pragma once

#include <utility>

#include "common/call.hpp"

namespace morvath {

namespace detail {
// Exits `exit_method` for the pending exception, as the with statement does
// when its block raised: the exception goes on unless __exit__ suppresses
// it (then the result is None); an error of __exit__ itself replaces it.
Object exit_after_error(Handle exit_method);
}  // namespace detail

// `with manager as value: return body(value)`. `body` takes a Handle and
// returns an Object (empty when it failed with an exception set).
template <typename Body>
Object with_context(Handle manager, Body&& body) {
  Object enter = getattr(manager, "__enter__");
  if (!enter) {
    return {};
  }
  Object exit_method = getattr(manager, "__exit__");
  if (!exit_method) {
    return {};
  }
  Object value = call(enter);
  if (!value) {
    return {};
  }
  Object result = std::forward<Body>(body)(Handle(value));
  if (!result) {
    return detail::exit_after_error(exit_method);
  }
  Object exited = call(exit_method, {Py_None, Py_None, Py_None});
  return exited ? result : Object();
}

}  // namespace morvath
