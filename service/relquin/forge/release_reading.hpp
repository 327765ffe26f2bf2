// The reading requests of the listing and download functions.
//
// The release list is asked for with the reading headers (the bearer header
// when a token is present, else none), a time-out of 10 seconds and
// raise_for_status() on every page (release_list.hpp); an asset is fetched
// from its browser_download_url, on the release server's origin only, with
// the same headers and 60 seconds. Every other error passes out as the HTTP
// client or the JSON decoder raised it.
#pragma once

#include "common/object.hpp"

namespace morvath::relquin {

// The releases in the server's order; *headers receives the header mapping
// for the asset download.
Object list_releases_for_reading(Handle module, Object* headers);

// requests.get(url, headers=headers, timeout=60, stream=True),
// raise_for_status(), and the body read in chunks (reply_body.hpp), the
// whole exchange within kDownloadLimit's 60 seconds. An address of another
// origin than the release server's is refused before any request
// (server_origin.hpp). A body longer than `size` (the asset's listed size;
// -1: unknown) is refused with ValueError. With `sink` None the body is
// returned as bytes; else it is written to the open file `sink` and None is
// returned.
Object fetch_asset(Handle module, Handle url, Handle headers, Py_ssize_t size, Handle sink);

// The asset's listed "size": *size the number, or -1 when it is missing or
// no whole number >= 0 (no bound then). 0, or -1 with the error set.
int asset_size(Handle asset, Py_ssize_t* size);

// release.get("assets", []): the release's assets, an empty list when none.
Object assets_of(Handle release);

}  // namespace morvath::relquin
