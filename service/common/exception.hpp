// The interpreter's pending exception, taken out and put back.
#pragma once

#include "common/object.hpp"

namespace morvath {

// Takes the pending exception out of the interpreter as a normalised
// exception object with its traceback attached; the error indicator is
// clear afterwards. Called only with an exception set (after a failure), so
// the result is never empty. Where there may be none, PendingError holds it.
Object take_exception() noexcept;

// Raises `exception` (an object taken by take_exception) again.
void restore_exception(Object exception) noexcept;

// True when the pending exception is an ordinary error (Exception or a
// subclass); keyboard interrupts and exit requests are not.
bool ordinary_error_pending() noexcept;

}  // namespace morvath
