// The interpreter's pending exception, taken out and put back.
#pragma once

#include "common/object.hpp"

namespace morvath {

// Takes the pending exception out of the interpreter as a normalised
// exception object with its traceback attached (empty when none is set);
// the error indicator is clear afterwards.
Object take_exception() noexcept;

// Raises `exception` (an object taken by take_exception) again; an empty
// one leaves the indicator as it is.
void restore_exception(Object exception) noexcept;

// True when the pending exception is an ordinary error (Exception or a
// subclass); keyboard interrupts and exit requests are not.
bool ordinary_error_pending() noexcept;

}  // namespace morvath
