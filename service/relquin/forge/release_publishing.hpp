// Publishing one packed folder: a new release on the release server with
// the archive as its asset.
#pragma once

#include "common/object.hpp"

namespace morvath::relquin {

// create_relquin_release(tag_name, title, tarball_path): creates the release,
// uploads the archive and returns the created release as the server
// describes it. Without a usable token it prints how to set one and ends
// the run with exit status 1, sending nothing.
extern PyMethodDef kCreateRelquinRelease;

}  // namespace morvath::relquin
