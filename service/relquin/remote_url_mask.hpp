// The remote URL as shown to the operator: a password in its user
// information is never printed in the clear.
#pragma once

#include "common/object.hpp"

namespace morvath::relquin {

// For "<scheme>://<user information>@<host>...", the user information being
// the text after "://" up to the last "@" before the first "/", "?" or "#":
// when it holds a ":" followed by a non-empty password, all after that first
// ":" becomes "***". Any other text (no scheme, no user information, a user
// name alone, an empty password) comes back unchanged. `url` must be a str.
Object masked_remote_url(Handle url);

}  // namespace morvath::relquin
