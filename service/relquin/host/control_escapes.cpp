/*
 * Spells out control characters in visible form. A first scan looks for one, so that text without
 * any is returned with no copy made; otherwise a second pass builds the result as UTF-32 and turns
 * it back into a str.
 */
#include "relquin/host/control_escapes.hpp"

#include <string>

#include "common/call.hpp"

namespace morvath::relquin {

namespace {

// The upper range ends at 0x9f; 0xa0, the no-break space, is left as it is.
bool is_control(Py_UCS4 c) noexcept { return c < 0x20 || (c >= 0x7f && c < 0xa0); }

char32_t hex_digit(Py_UCS4 value) noexcept {
  return static_cast<char32_t>(value < 10 ? U'0' + value : U'a' + (value - 10));
}

void append_escape(std::u32string& shown, Py_UCS4 c) {
  switch (c) {
    case '\t':
      shown += U"\\t";
      return;
    case '\n':
      shown += U"\\n";
      return;
    case '\r':
      shown += U"\\r";
      return;
    default:
      // Two digits are enough because is_control admits nothing above 0x9f: 0x1b has the digits 1
      // and b.
      shown += U"\\x";
      shown += hex_digit(c >> 4U);
      shown += hex_digit(c & 0xfU);
  }
}

}  // namespace

Object with_controls_escaped(Handle value) {
  Object given = str(value);
  if (!given) {
    return {};
  }
  // A legacy string made ready here may fail to be (no memory for it).
  const Py_ssize_t length = PyUnicode_GetLength(given.ptr());
  if (length < 0) {
    return {};
  }
  Py_ssize_t first = 0;
  while (first < length && !is_control(PyUnicode_READ_CHAR(given.ptr(), first))) {
    ++first;
  }
  if (first == length) {
    return given;
  }
  std::u32string shown;
  // An escape adds one or three characters to the length; the 16 spare ones cover a few, and the
  // string grows beyond that.
  shown.reserve(static_cast<std::size_t>(length) + 16);
  for (Py_ssize_t i = 0; i < length; ++i) {
    const Py_UCS4 c = PyUnicode_READ_CHAR(given.ptr(), i);
    if (is_control(c)) {
      append_escape(shown, c);
    } else {
      shown += static_cast<char32_t>(c);
    }
  }
  return Object::steal(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, shown.data(),
                                                 static_cast<Py_ssize_t>(shown.size())));
}

}  // namespace morvath::relquin
