/*
 * Lists the releases and fetches an asset's body, both with the same headers: the listing hands
 * its header mapping out for the later download. The number from asset_size goes into fetch_asset
 * as the byte bound, where -1 stands for unknown. An empty Object or a -1 return means a Python
 * exception is set.
 */
#include "relquin/forge/release_reading.hpp"

#include <string>

#include "common/module_names.hpp"
#include "relquin/forge/bounded_exchange.hpp"
#include "relquin/forge/release_list.hpp"
#include "relquin/forge/server_origin.hpp"
#include "relquin/forge/server_settings.hpp"
#include "relquin/forge/shown_address.hpp"

namespace morvath::relquin {

Object list_releases_for_reading(Handle module, Object* headers) {
  Object token = read_token(module);
  *headers = token ? reading_headers(token) : Object();
  Object url = *headers ? release_list_url(module) : Object();
  if (!url) {
    return {};
  }
  Object releases;
  // Under kRaiseForStatus a bad status raises, so kRefused cannot occur and any outcome but
  // kListed has an exception set.
  if (fetch_release_list(module, url, *headers, StatusRule::kRaiseForStatus, &releases) !=
      ListOutcome::kListed) {
    return {};
  }
  return releases;
}

Object fetch_asset(Handle module, Handle url, Handle headers, Py_ssize_t size, Handle sink) {
  Object timeout = integer(kDownloadLimit.seconds);
  // The origin is checked before sending because the headers may carry the bearer token.
  if (!timeout || check_server_origin(module, url) < 0) {
    return {};
  }
  BoundedExchange download(kDownloadLimit);
  Object response = download.send(
      module, "get", url, {{"headers", headers}, {"timeout", timeout}, {"stream", Py_True}});
  if (!response || raise_for_status(response) < 0) {
    return {};
  }
  const std::string limit = "the asset's listed size of " + std::to_string(size) + " bytes";
  if (sink == Py_None) {
    // This body is held in memory, so an unknown size or one above kMostHeldDownloadBytes falls
    // back to that cap.
    if (size >= 0 && size <= kMostHeldDownloadBytes) {
      download.set_most_bytes(size, limit.c_str());
    } else {
      download.set_most_bytes(kMostHeldDownloadBytes, kMostHeldDownloadText);
    }
    return read_reply_content(module, response, url, download.bounds());
  }
  // With size -1 there is no byte limit, and copy_reply_body keeps the disk's free-space reserve
  // instead.
  download.set_most_bytes(size, limit.c_str());
  return copy_reply_body(module, response, url, download.bounds(), sink) < 0 ? Object() : none();
}

int asset_size(Handle asset, Py_ssize_t* size) {
  *size = -1;
  Object listed = call_method(asset, "get", {text("size")});
  if (!listed) {
    return -1;
  }
  // Python's bool is a subclass of int, so True would otherwise count as size 1.
  if (!PyLong_Check(listed.ptr()) || PyBool_Check(listed.ptr())) {
    return 0;
  }
  const Py_ssize_t value = PyLong_AsSsize_t(listed.ptr());
  if (value == -1 && PyErr_Occurred() != nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) {
      return -1;
    }
    PyErr_Clear();
    // Too large either way: only the sign matters, which the wider
    // conversion tells without an error (a long long may still hold it
    // where Py_ssize_t is narrower).
    int overflow = 0;
    // For example, 2**70 sets overflow to 1 and gives PY_SSIZE_T_MAX; -2**70 sets it to -1 and
    // gives -1.
    const long long wide = PyLong_AsLongLongAndOverflow(listed.ptr(), &overflow);
    if (wide == -1 && PyErr_Occurred() != nullptr) {
      return -1;
    }
    *size = overflow > 0 || (overflow == 0 && wide > 0) ? PY_SSIZE_T_MAX : -1;
    return 0;
  }
  *size = value >= 0 ? value : -1;
  return 0;
}

Object assets_of(Handle release) {
  Object no_assets = Object::steal(PyList_New(0));
  return no_assets ? call_method(release, "get", {text("assets"), no_assets}) : Object();
}

}  // namespace morvath::relquin
