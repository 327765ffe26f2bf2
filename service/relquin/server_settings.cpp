/*
 * Builds the address and headers for requests to the release server from module globals and the
 * environment. Values are looked up anew on each call, so a change takes effect with the next
 * request.
 */
#include "relquin/server_settings.hpp"

#include "common/call.hpp"
#include "common/module_names.hpp"

namespace morvath::relquin {

Object release_list_url(Handle module) {
  Object base = str(lookup_attr(module, "vars", "RELQUIN_URL"));
  if (!base) {
    return {};
  }
  Object repository = str(lookup(module, "RELQUIN_RELEASE_REPO"));
  // Both parts pass through str because the "%U" below accepts only str objects.
  if (!repository) {
    return {};
  }
  return Object::steal(
      PyUnicode_FromFormat("%U/api/v1/repos/%U/releases", base.ptr(), repository.ptr()));
}

Object read_token(Handle module) {
  Object environ = lookup_attr(module, "os", "environ");
  return call_method(environ, "get", {text("RELQUIN_TOKEN")});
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
  // An unset token (None) and an empty one are both false and give an empty mapping, so no
  // Authorization header is sent.
  const int present = truth(token);
  if (present < 0) {
    return {};
  }
  return present != 0 ? bearer_headers(token) : Object::steal(PyDict_New());
}

}  // namespace morvath::relquin
