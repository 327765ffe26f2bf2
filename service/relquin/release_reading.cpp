/*
 * Reads the server for the listing and download functions. The token decides the headers, the
 * headers go with the release list request, and the caller hands the same mapping back for each
 * asset it fetches.
 */
#include "relquin/release_reading.hpp"

#include "common/module_names.hpp"
#include "relquin/release_list.hpp"
#include "relquin/server_settings.hpp"

namespace morvath::relquin {

namespace {

// requests applies this to connecting and to each wait for data, not to the whole download.
constexpr long long kDownloadTimeoutSeconds = 60;

}  // namespace

Object list_releases_for_reading(Handle module, Object* headers) {
  Object token = read_token(module);
  *headers = token ? reading_headers(token) : Object();
  Object url = *headers ? release_list_url(module) : Object();
  if (!url) {
    return {};
  }
  Object releases;
  if (fetch_release_list(module, url, *headers, StatusRule::kRaiseForStatus, &releases) !=
      ListOutcome::kListed) {
    return {};
  }
  return releases;
}

Object fetch_asset(Handle module, Handle url, Handle headers) {
  Object get = lookup_attr(module, "requests", "get");
  Object response =
      call(get, {url}, {{"headers", headers}, {"timeout", integer(kDownloadTimeoutSeconds)}});
  // The status is checked before the body is read, so the text of an error page never comes back
  // as an asset.
  if (!response || !call_method(response, "raise_for_status")) {
    return {};
  }
  return getattr(response, "content");
}

Object assets_of(Handle release) {
  Object no_assets = Object::steal(PyList_New(0));
  return no_assets ? call_method(release, "get", {text("assets"), no_assets}) : Object();
}

}  // namespace morvath::relquin
