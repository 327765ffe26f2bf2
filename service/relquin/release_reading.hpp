// The reading requests of the listing and download functions.
//
// The release list is asked for with the reading headers (the bearer header
// when a token is present, else none), a time-out of 10 seconds and
// raise_for_status() on every page (release_list.hpp); an asset is fetched
// from its browser_download_url with the same headers and 60 seconds. Every
// error passes out as the HTTP client or the JSON decoder raised it.
#pragma once

#include "common/object.hpp"

namespace morvath::relquin {

// The releases in the server's order; *headers receives the header mapping
// for the asset download.
Object list_releases_for_reading(Handle module, Object* headers);

// requests.get(url, headers=headers, timeout=60), raise_for_status(), and
// the body as bytes (the response's content).
Object fetch_asset(Handle module, Handle url, Handle headers);

// release.get("assets", []): the release's assets, an empty list when none.
Object assets_of(Handle release);

}  // namespace morvath::relquin
