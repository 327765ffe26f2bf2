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

// os.environ.get("RELQUIN_TOKEN"): the token text, or None when unset.
Object read_token(Handle module);

// {"Authorization": "Bearer " + token}
Object bearer_headers(Handle token);

// The headers of a reading request: the bearer header when the token is
// present (true in the host's truth test), else an empty mapping.
Object reading_headers(Handle token);

}  // namespace morvath::relquin
