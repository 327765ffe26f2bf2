// The remote URL as shown to the operator: no password or token in its user
// information is ever printed.
#pragma once

#include "common/object.hpp"

namespace morvath::relquin {

// Masks the user information of a git remote in any of its forms:
// "<scheme>://<user information>@<host>..." for any scheme, and the forms
// without a scheme ("<user information>@<host>:<path>", "...@<host>/<path>").
// The user information runs from the start (after "://" when a scheme
// stands first) up to the last "@" of the URL: a password may hold an
// unencoded "/", "?", "#" or "@", so no earlier delimiter ends it. When it
// holds a ":" after a plain user name, the user name is kept and all after
// that ":" becomes "***"; any other user information (a token as the user
// part, say) becomes "***" as a whole. Text without user information (no
// "@", a local path, an empty authority as in "file:///...") and an empty
// password come back unchanged. `url` must be a str.
Object masked_remote_url(Handle url);

}  // namespace morvath::relquin
