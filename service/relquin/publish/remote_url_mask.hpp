// The remote URL as shown to the operator: no password or token in its user
// information is ever printed.
#pragma once

#include "common/object.hpp"

namespace morvath::relquin {

// Masks the user information of a git remote (or any address) in any of
// its forms, so that no password or token shows while host and path show
// as written:
// - "<scheme>://<authority>..." for any scheme: the user information is
//   what comes before the last "@" of the authority, which runs from "//"
//   to the first "/", "?" or "#" after it (a password may hold "@", never
//   an unencoded "/", "?" or "#": one of those ends the authority, as every
//   URL reader takes it).
// - Without a scheme, "[<user information>@]<host>:<path>" as git reads it:
//   the user information comes before the last "@" ahead of the first ":".
//   When none stands there, an address naming "<user>:<password>@<host>"
//   still has its password masked (up to the last "@" before the first ":"
//   after its first "@"); a path holding "@" behind a host without a user
//   is then masked too, which shows nothing secret.
// When the user information holds a ":" after a plain user name, the user
// name is kept and all after that ":" becomes "***"; any other user
// information (a token as the user part, an empty user name) becomes "***"
// as a whole. Text without user information (no "@" in those places, a
// local path, an empty authority as in "file:///...") and an empty password
// come back unchanged. `url` must be a str.
Object masked_remote_url(Handle url);

}  // namespace morvath::relquin
