#include "relquin/remote_url_mask.hpp"

#include "common/call.hpp"

namespace morvath::relquin {

namespace {

bool is_ascii_letter(Py_UCS4 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A URL scheme: a letter, then letters, digits, "+", "-" or ".".
bool is_scheme(Handle url, Py_ssize_t end) {
  if (end == 0 || !is_ascii_letter(PyUnicode_READ_CHAR(url.ptr(), 0))) {
    return false;
  }
  for (Py_ssize_t i = 1; i < end; ++i) {
    const Py_UCS4 c = PyUnicode_READ_CHAR(url.ptr(), i);
    if (!is_ascii_letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

}  // namespace

Object masked_remote_url(Handle url) {
  if (!url) {
    return {};
  }
  const Py_ssize_t length = PyUnicode_GetLength(url.ptr());
  Object separator = text("://");
  if (length < 0 || !separator) {
    return {};
  }
  const Py_ssize_t scheme_end = PyUnicode_Find(url.ptr(), separator.ptr(), 0, length, 1);
  if (scheme_end == -2) {
    return {};
  }
  // A "://" at index 0 has no scheme before it and fails here too.
  if (scheme_end < 0 || !is_scheme(url, scheme_end)) {
    return Object::borrow(url);
  }
  const Py_ssize_t authority = scheme_end + 3;
  Py_ssize_t authority_end = length;
  // Each find narrows the range for the next, so the end is the earliest delimiter whatever their
  // order.
  for (const Py_UCS4 delimiter : {Py_UCS4{'/'}, Py_UCS4{'?'}, Py_UCS4{'#'}}) {
    const Py_ssize_t found = PyUnicode_FindChar(url.ptr(), delimiter, authority, authority_end, 1);
    if (found >= 0) {
      authority_end = found;
    }
  }
  // Searching backwards keeps a password that holds "@" wholly inside the masked part.
  const Py_ssize_t at = PyUnicode_FindChar(url.ptr(), '@', authority, authority_end, -1);
  const Py_ssize_t colon = at < 0 ? -1 : PyUnicode_FindChar(url.ptr(), ':', authority, at, 1);
  if (colon < 0 || colon + 1 == at) {
    return Object::borrow(url);
  }
  Object head = Object::steal(PyUnicode_Substring(url.ptr(), 0, colon + 1));
  Object tail = Object::steal(PyUnicode_Substring(url.ptr(), at, length));
  return concat(concat(head, text("***")), tail);
}

}  // namespace morvath::relquin
