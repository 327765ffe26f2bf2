// Unpacking into a fixed number of targets, as `a, b, c = value` does.
#pragma once

#include <array>
#include <cstddef>

#include "common/object.hpp"

namespace morvath {

// Fills `targets` with the items of `iterable`; raises the host's own
// errors for a non-iterable value or a wrong number of items.
int unpack(Handle iterable, Object* targets, Py_ssize_t count);

template <std::size_t N>
int unpack(Handle iterable, std::array<Object, N>& targets) {
  return unpack(iterable, targets.data(), static_cast<Py_ssize_t>(N));
}

}  // namespace morvath
