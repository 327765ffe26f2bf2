/*
 * Orders names by their decoded code points and checks text for strict UTF-8. One function decides
 * the length of the sequence at a position, and validation and decoding both advance by its
 * result. A byte that starts no sequence fails validation but still gets a value in the ordering.
 */
#include "relquin/archive/name_order.hpp"

namespace morvath::relquin {

namespace {

bool in_range(std::string_view text, std::size_t at, unsigned char low, unsigned char high) {
  if (at >= text.size()) {
    return false;
  }
  const auto c = static_cast<unsigned char>(text[at]);
  return c >= low && c <= high;
}

}  // namespace

// `at` must be below text.size(), since the lead byte is read without a check; the bytes after it
// are checked.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    return 1;
  }
  auto tail = [&](std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < count; ++i) {
      if (!in_range(text, at + i, 0x80, 0xBF)) {
        return false;
      }
    }
    return true;
  };
  if (lead >= 0xC2 && lead <= 0xDF) {
    return tail(1, 2) ? 2 : 0;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    // E0 A0 80 is U+0800, the first value that needs three bytes; ED 9F BF is U+D7FF, the last
    // before the surrogates.
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return in_range(text, at + 1, low, high) && tail(2, 3) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return in_range(text, at + 1, low, high) && tail(2, 4) ? 4 : 0;
  }
  return 0;
}

namespace {

// The code point at `at`, advancing `at` past it.
char32_t next_code_point(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = utf8_sequence_length(text, at);
  if (length == 0) {
    ++at;
    // The byte is 0x80 or above here, as ASCII has length 1: FF gives U+DCFF.
    return 0xDC00 + lead;
  }
  // The mask keeps the lead's payload bits: for C3 A9 it is 0x1F, leaving 3, and the loop makes 3
  // << 6 | 0x29, U+00E9.
  char32_t value = length == 1 ? lead : lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  }
  at += length;
  return value;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8_sequence_length(text, at);
    if (length == 0) {
      return false;
    }
    at += length;
  }
  return true;
}

bool host_name_less(std::string_view left, std::string_view right) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < left.size() && j < right.size()) {
    const char32_t a = next_code_point(left, i);
    const char32_t b = next_code_point(right, j);
    if (a != b) {
      return a < b;
    }
  }
  // A proper prefix sorts first; equal names give false, as a strict ordering must.
  return i == left.size() && j < right.size();
}

}  // namespace morvath::relquin
