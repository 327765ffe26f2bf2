// An ordinary error caught by an except clause, for the handler's time.
#pragma once

#include "common/object.hpp"

namespace morvath::relquin {

// Takes the pending exception, as `except Exception as error` does, and
// makes it the one being handled until the object goes away, so that an
// error raised by the handler carries it as its context.
class HandledError {
 public:
  HandledError();
  HandledError(const HandledError&) = delete;
  HandledError& operator=(const HandledError&) = delete;
  HandledError(HandledError&&) = delete;
  HandledError& operator=(HandledError&&) = delete;
  ~HandledError();

  [[nodiscard]] Handle error() const noexcept { return error_; }

 private:
  Object error_;
  PyObject* saved_type_ = nullptr;
  PyObject* saved_value_ = nullptr;
  PyObject* saved_traceback_ = nullptr;
};

}  // namespace morvath::relquin
