// The token goes to the release server and nowhere else.
//
// Requests carry "Authorization: Bearer <token>", and an asset's download
// address (browser_download_url) is whatever the release list says: a forge
// whose own root address is left at a default any local user can listen
// on, or a forge user who adds an asset pointing elsewhere, would have the
// token sent to another server and its bytes installed. So an address is
// fetched only when its origin (scheme, host and port, the port a scheme's
// default when none is written) is that of the server address
// vars.RELQUIN_URL. Both are read by the HTTP client's own parser
// (urllib3.util.parse_url), so that what is compared is where the client
// would connect.
#pragma once

#include "common/object.hpp"

namespace morvath::relquin {

// 0 when `url` is no text (the client refuses it without any request) or a
// text of the server's origin; else -1 with a ValueError naming both
// origins (never user information or a path), before anything is sent.
int check_server_origin(Handle module, Handle url);

}  // namespace morvath::relquin
