#include "relquin/host/control_escapes.hpp"

#include <string>

#include "common/call.hpp"

namespace morvath::relquin {

namespace {

bool is_control(Py_UCS4 c) noexcept { return c < 0x20 || (c >= 0x7f && c < 0xa0); }

void append_escape(std::u32string& shown, Py_UCS4 c) {
  static constexpr char kHex[] = "0123456789abcdef";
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
      shown += U"\\x";
      shown += static_cast<char32_t>(kHex[c >> 4U]);
      shown += static_cast<char32_t>(kHex[c & 0xfU]);
  }
}

}  // namespace

Object with_controls_escaped(Handle value) {
  Object text = str(value);
  if (!text) {
    return {};
  }
  const Py_ssize_t length = PyUnicode_GetLength(text.ptr());
  Py_ssize_t first = 0;
  while (first < length && !is_control(PyUnicode_READ_CHAR(text.ptr(), first))) {
    ++first;
  }
  if (first == length) {
    return text;
  }
  std::u32string shown;
  shown.reserve(static_cast<std::size_t>(length) + 16);
  for (Py_ssize_t i = 0; i < length; ++i) {
    const Py_UCS4 c = PyUnicode_READ_CHAR(text.ptr(), i);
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
