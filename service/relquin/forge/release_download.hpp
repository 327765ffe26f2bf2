// Listing a package's versions and fetching the archive of one of them.
#pragma once

#include "common/object.hpp"

namespace morvath::relquin {

// get_versions(tar_base_name): the first three tags of the release list, in
// the server's order, that begin with str(tar_base_name) + "-v"; a new list,
// never None.
extern PyMethodDef kGetVersions;

// download_tar(tar_base_name, version): the bytes of the first asset named
// tar_base_name + ".tar.gz" or version + ".tar.gz" of a release tagged
// exactly `version`, or None. The first fitting asset is the one fetched;
// no other is tried when its download fails. A body longer than the
// asset's listed "size" is refused with ValueError.
extern PyMethodDef kDownloadTar;

}  // namespace morvath::relquin
