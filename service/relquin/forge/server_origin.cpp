#include "relquin/forge/server_origin.hpp"

#include "common/call.hpp"
#include "common/module_names.hpp"
#include "relquin/forge/shown_address.hpp"

namespace morvath::relquin {

namespace {

// The port a scheme's addresses use when they name none, as the HTTP client
// takes it; None for another scheme.
Object default_port(Handle scheme) {
  const int http = equal(scheme, "http");
  if (http != 0) {
    return http < 0 ? Object() : integer(80);
  }
  const int https = equal(scheme, "https");
  if (https != 0) {
    return https < 0 ? Object() : integer(443);
  }
  return none();
}

// "<scheme>://<host>:<port>" of the address as the client parses it, or
// None when it names no scheme or no host, or does not parse.
Object origin_of(Handle url) {
  Object util = import_module("urllib3.util");
  Object parse_url = util ? getattr(util, "parse_url") : Object();
  if (!parse_url) {
    return {};
  }
  Object parts = call(parse_url, {url});
  if (!parts) {
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) {
      return {};
    }
    PyErr_Clear();  // no address the client could reach either
    return none();
  }
  Object scheme = getattr(parts, "scheme");
  Object host = scheme ? getattr(parts, "host") : Object();
  Object port = host ? getattr(parts, "port") : Object();
  if (!port) {
    return {};
  }
  if (scheme == Py_None || host == Py_None) {
    return none();
  }
  if (port == Py_None) {
    port = default_port(scheme);
    if (!port) {
      return {};
    }
  }
  return Object::steal(PyUnicode_FromFormat("%S://%S:%S", scheme.ptr(), host.ptr(), port.ptr()));
}

}  // namespace

int check_server_origin(Handle module, Handle url) {
  if (!PyUnicode_Check(url.ptr())) {
    return 0;
  }
  Object server = str(lookup_attr(module, "vars", "RELQUIN_URL"));
  Object server_origin = server ? origin_of(server) : Object();
  Object asset_origin = server_origin ? origin_of(url) : Object();
  if (!asset_origin) {
    return -1;
  }
  const int same = server_origin != Py_None ? equal(server_origin, asset_origin) : 0;
  if (same != 0) {
    return same > 0 ? 0 : -1;
  }
  // An address that names no origin is shown as given, masked.
  Object shown_asset = asset_origin != Py_None ? asset_origin : shown_address(url);
  Object shown_server = server_origin != Py_None ? server_origin : shown_address(server);
  if (shown_asset && shown_server) {
    PyErr_Format(PyExc_ValueError,
                 "Refusing the asset's download address on %R: the token goes only to the "
                 "release server %R (vars.RELQUIN_URL), and nothing else is fetched",
                 shown_asset.ptr(), shown_server.ptr());
  }
  return -1;
}

}  // namespace morvath::relquin
