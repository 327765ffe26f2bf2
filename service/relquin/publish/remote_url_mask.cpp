#include "relquin/publish/remote_url_mask.hpp"

#include "common/call.hpp"

namespace morvath::relquin {

namespace {

Py_UCS4 char_at(Handle url, Py_ssize_t index) { return PyUnicode_READ_CHAR(url.ptr(), index); }

bool is_control_or_space(Py_UCS4 c) {
  return c < 0x20 || (c >= 0x7f && c < 0xa0) || Py_UNICODE_ISSPACE(c);
}

// True when no character in [start, end) is one of `stops`, white space or
// a control character.
bool free_of(Handle url, Py_ssize_t start, Py_ssize_t end, const char* stops) {
  for (Py_ssize_t i = start; i < end; ++i) {
    const Py_UCS4 c = char_at(url, i);
    if (is_control_or_space(c)) {
      return false;
    }
    for (const char* stop = stops; *stop != '\0'; ++stop) {
      if (c == static_cast<Py_UCS4>(*stop)) {
        return false;
      }
    }
  }
  return true;
}

// The first index in [from, to) holding one of `stops`, else `to`.
Py_ssize_t find_first(Handle url, Py_ssize_t from, Py_ssize_t to, const char* stops) {
  for (Py_ssize_t i = from; i < to; ++i) {
    const Py_UCS4 c = char_at(url, i);
    for (const char* stop = stops; *stop != '\0'; ++stop) {
      if (c == static_cast<Py_UCS4>(*stop)) {
        return i;
      }
    }
  }
  return to;
}

// The last "@" in [from, to), else -1.
Py_ssize_t find_last_at(Handle url, Py_ssize_t from, Py_ssize_t to) {
  for (Py_ssize_t i = to - 1; i >= from; --i) {
    if (char_at(url, i) == '@') {
      return i;
    }
  }
  return -1;
}

// Where the user information may begin (*start) and whether a scheme
// stands first (*scheme): after "://" when what stands before it can be a
// scheme (no "@", ":" or "/" in it: a "://" inside a password does not
// count), else at 0. kAbsent when the URL has no authority at all (a local
// path, or "scheme:///path").
Lookup authority_start(Handle url, Py_ssize_t length, Py_ssize_t* start, bool* scheme) {
  Object separator = text("://");
  if (!separator) {
    return Lookup::kError;
  }
  const Py_ssize_t found = PyUnicode_Find(url.ptr(), separator.ptr(), 0, length, 1);
  if (found == -2) {
    return Lookup::kError;
  }
  if (found > 0 && free_of(url, 0, found, "@:/")) {
    *start = found + 3;
    *scheme = true;
    return *start < length && char_at(url, *start) == '/' ? Lookup::kAbsent : Lookup::kFound;
  }
  if (length > 0) {
    const Py_UCS4 first = char_at(url, 0);
    if (first == '/' || first == '.' || first == '~') {
      return Lookup::kAbsent;
    }
  }
  *start = 0;
  *scheme = false;
  return Lookup::kFound;
}

// The "@" that ends the user information of "scheme://...": the last one
// in the authority, which ends at the first "/", "?" or "#", so that an
// "@" in the path, query or fragment never counts. -1 when there is none.
Py_ssize_t scheme_form_at(Handle url, Py_ssize_t start, Py_ssize_t length) {
  return find_last_at(url, start, find_first(url, start, length, "/?#"));
}

// The "@" that ends the user information without a scheme. As git reads
// "[user@]host:path", the host ends at the first ":" (a "/" before it
// makes a local path): the last "@" before it. Without one there, the
// address may still name "user:password@host...", which git cannot use
// but whose password must not show: the last "@" before the first ":"
// after the first "@" that follows the user name. -1 when there is none.
Py_ssize_t scp_form_at(Handle url, Py_ssize_t length) {
  const Py_ssize_t host_end = find_first(url, 0, length, ":/");
  const Py_ssize_t at = find_last_at(url, 0, host_end);
  if (at >= 0 || host_end == length || char_at(url, host_end) != ':') {
    return at;
  }
  const Py_ssize_t first_at = find_first(url, host_end + 1, length, "@");
  if (first_at == length) {
    return -1;
  }
  return find_last_at(url, first_at, find_first(url, first_at + 1, length, ":"));
}

Object joined(Handle url, Py_ssize_t kept_end, Py_ssize_t tail_start, Py_ssize_t length) {
  Object head = Object::steal(PyUnicode_Substring(url.ptr(), 0, kept_end));
  Object tail = Object::steal(PyUnicode_Substring(url.ptr(), tail_start, length));
  return concat(concat(head, text("***")), tail);
}

}  // namespace

Object masked_remote_url(Handle url) {
  if (!url) {
    return {};
  }
  const Py_ssize_t length = PyUnicode_GetLength(url.ptr());
  if (length < 0) {
    return {};
  }
  Py_ssize_t start = 0;
  bool scheme = false;
  switch (authority_start(url, length, &start, &scheme)) {
    case Lookup::kError:
      return {};
    case Lookup::kAbsent:
      return Object::borrow(url);  // no authority, so no user information
    case Lookup::kFound:
      break;
  }
  const Py_ssize_t at = scheme ? scheme_form_at(url, start, length) : scp_form_at(url, length);
  if (at <= start) {
    return Object::borrow(url);  // no user information, or an empty one
  }
  const Py_ssize_t colon = PyUnicode_FindChar(url.ptr(), ':', start, at, 1);
  if (colon == -2) {
    return {};
  }
  const bool plain_user = colon > start && free_of(url, start, colon, "/?#");
  if (!plain_user) {
    return joined(url, start, at, length);
  }
  if (colon + 1 == at) {
    return Object::borrow(url);  // a user name and an empty password
  }
  return joined(url, colon + 1, at, length);
}

}  // namespace morvath::relquin
