// An exception put aside while cleanup code runs.
//
// Cleanup that must run on the error path too (closing a file after a
// failed write) calls into the interpreter, which needs a clear error
// indicator. PendingError takes the current exception out and `restore`
// puts it back, as a `finally` block does: when the cleanup raised an error
// of its own, that one wins and carries the first as its __context__.
#pragma once

#include "common/object.hpp"

namespace morvath {

class PendingError {
 public:
  // Takes the exception currently set, if any.
  PendingError() noexcept;
  PendingError(const PendingError&) = delete;
  PendingError& operator=(const PendingError&) = delete;
  PendingError(PendingError&&) = delete;
  PendingError& operator=(PendingError&&) = delete;
  // An exception not restored is dropped.
  ~PendingError() = default;

  [[nodiscard]] bool held() const noexcept { return static_cast<bool>(exception_); }

  // Sets the saved exception again (when there is one), chained under an
  // exception raised meanwhile. Returns -1 when an exception is set after it.
  int restore() noexcept;

 private:
  Object exception_;  // empty while no exception is held
};

}  // namespace morvath
