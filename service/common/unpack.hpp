// Unpacking into a fixed number of targets, as `a, b, c = value` does.
#pragma once

#include <array>
#include <cstddef>

#include "common/object.hpp"

namespace morvath {

// The TypeError for a value that cannot be iterated at all.
enum class NotIterable {
  kUnpackMessage,  // "cannot unpack non-iterable T object", as `a, b = value`
  kIterMessage,    // "'T' object is not iterable", as iter(value)
};

// Fills `targets` with the items of `iterable`; raises the host's own
// errors for a wrong number of items ("not enough values to unpack
// (expected N, got M)", "too many values to unpack (expected N)", with
// ", got M" for a list, tuple or dict from 3.14 on) and, by
// `not_iterable`, for a non-iterable value. 0, or -1 with the error set.
int unpack(Handle iterable, Object* targets, Py_ssize_t count,
           NotIterable not_iterable = NotIterable::kUnpackMessage);

template <std::size_t N>
int unpack(Handle iterable, std::array<Object, N>& targets,
           NotIterable not_iterable = NotIterable::kUnpackMessage) {
  return unpack(iterable, targets.data(), static_cast<Py_ssize_t>(N), not_iterable);
}

}  // namespace morvath
