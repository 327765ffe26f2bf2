// Where the release server is and how the module authenticates to it.
//
// Every setting is read afresh at each use, through the module's namespace:
// the base address from vars.RELQUIN_URL, the repository from the module
// attribute RELQUIN_RELEASE_REPO, the token from os.environ.get. Nothing is
// cached, so replacing any of them redirects the next request.
#pragma once

#include "common/object.hpp"

namespace morvath::relquin {

// The release list endpoint, also the release creation endpoint:
// str(vars.RELQUIN_URL) + "/api/v1/repos/" + str(RELQUIN_RELEASE_REPO) +
// "/releases", used verbatim (a base address ending in "/" gives "//").
Object release_list_url(Handle module);

// The text shown when the token cannot be used: unset, too short, or not
// fit for a header.
extern const char* const kTokenHelp;

// os.environ.get("RELQUIN_TOKEN"): the token text, or None when unset.
Object read_raw_token(Handle module);

// 0 for a str token holding anything but printable ASCII ("!" to "~"):
// white space or a control character (a line end left by an environment
// file written on another system, say), DEL, a letter or a curly quote from
// beyond ASCII, a byte-order mark, a byte of the environment that is not
// UTF-8 (read as a surrogate). No header carries it as it is. 1 otherwise
// (unset, empty, or not a str, left to the caller and the client); -1 on
// error.
int token_well_formed(Handle token);

// read_raw_token, refusing a token that is not well formed with a
// ValueError that names RELQUIN_TOKEN but never shows its value: no request
// is made with it and no message of the HTTP client can echo it.
Object read_token(Handle module);

// {"Authorization": "Bearer " + token}
Object bearer_headers(Handle token);

// The headers of a reading request: the bearer header when the token is
// present (true in the host's truth test), else an empty mapping.
Object reading_headers(Handle token);

}  // namespace morvath::relquin
