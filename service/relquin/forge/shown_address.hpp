// The release server's addresses as messages show them.
//
// vars.RELQUIN_URL may carry user information with a password
// ("http://user:pw@host"); the HTTP client keeps it in every address it
// builds from it and names that address in its own errors. Whatever the
// module prints or raises shows an address with its password masked, as
// the remote URL is (publish/remote_url_mask.hpp).
#pragma once

#include "common/object.hpp"

namespace morvath::relquin {

// str(url), its password masked.
Object shown_address(Handle url);

// response.raise_for_status(); the HTTPError it raises names the reply's
// address masked (its other text, the status and the server's reason, is
// the client's). 0, or -1 with the error set.
int raise_for_status(Handle response);

}  // namespace morvath::relquin
