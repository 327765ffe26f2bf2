/*
 * Builds the release endpoint's address and the request headers from settings looked up again on
 * each call. The token comes out of the environment in read_raw_token and passes the character
 * check in read_token. The two header functions do not repeat that check, so a token must have
 * gone through read_token before it reaches them.
 */
#include "relquin/forge/server_settings.hpp"

#include "common/call.hpp"
#include "common/module_names.hpp"

namespace morvath::relquin {

Object release_list_url(Handle module) {
  Object base = str(lookup_attr(module, "vars", "RELQUIN_URL"));
  if (!base) {
    return {};
  }
  Object repository = str(lookup(module, "RELQUIN_RELEASE_REPO"));
  if (!repository) {
    return {};
  }
  // The %U format takes only str objects, which is why both parts went through str() first.
  return Object::steal(
      PyUnicode_FromFormat("%U/api/v1/repos/%U/releases", base.ptr(), repository.ptr()));
}

const char* const kTokenHelp =
    "To set RELQUIN_TOKEN on Linux, run:\n"
    "  export RELQUIN_TOKEN=\"your_token_here\"\n"
    "\n"
    "Or add to ~/.bashrc for permanent:\n"
    "  echo \"export RELQUIN_TOKEN=your_token_here\" >> ~/.bashrc && source ~/.bashrc";

Object read_raw_token(Handle module) {
  Object environ = lookup_attr(module, "os", "environ");
  return call_method(environ, "get", {text("RELQUIN_TOKEN")});
}

namespace {

// Printable ASCII without the space: all a header carries as it is. Beyond
// it the HTTP client fails while encoding the header, and its error holds
// the whole "Bearer <token>".
constexpr Py_UCS4 kFirstTokenCharacter = 0x21;  // "!"
constexpr Py_UCS4 kLastTokenCharacter = 0x7e;   // "~"

}  // namespace

int token_well_formed(Handle token) {
  // None passes as well formed, so an unset variable is no error here; the character reads below
  // need a real str.
  if (!PyUnicode_Check(token.ptr())) {
    return 1;
  }
  const Py_ssize_t length = PyUnicode_GetLength(token.ptr());
  if (length < 0) {
    return -1;
  }
  for (Py_ssize_t i = 0; i < length; ++i) {
    const Py_UCS4 c = PyUnicode_READ_CHAR(token.ptr(), i);
    // A line feed (0x0a) and a space (0x20) fall below 0x21, and DEL (0x7f) lies just above 0x7e;
    // the first such character settles the answer.
    if (c < kFirstTokenCharacter || c > kLastTokenCharacter) {
      return 0;
    }
  }
  return 1;
}

Object read_token(Handle module) {
  Object token = read_raw_token(module);
  // A failed read counts as -1, so it leaves with its own error and not with the message about
  // characters.
  const int well_formed = token ? token_well_formed(token) : -1;
  if (well_formed < 0) {
    return {};
  }
  if (well_formed == 0) {
    PyErr_SetString(PyExc_ValueError,
                    "RELQUIN_TOKEN holds a character other than printable ASCII (white space, a "
                    "control character, a letter or quote from beyond ASCII); set it again "
                    "without them");
    return {};
  }
  return token;
}

Object bearer_headers(Handle token) {
  Object value = concat(text("Bearer "), token);
  Object headers = Object::steal(PyDict_New());
  if (!value || !headers || setitem(headers, "Authorization", value) < 0) {
    return {};
  }
  return headers;
}

Object reading_headers(Handle token) {
  // None and an empty text are both false and give an empty dict, which is distinct from the empty
  // Object of a failure.
  const int present = truth(token);
  if (present < 0) {
    return {};
  }
  return present != 0 ? bearer_headers(token) : Object::steal(PyDict_New());
}

}  // namespace morvath::relquin
