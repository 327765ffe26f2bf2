// download_and_extract(tar_name, folder_path): fetches the asset of that
// file name from whichever release holds it, streams it into a new file
// "/tmp/" + tar_name of mode 0600 (archive_file.hpp: a file of another user
// there ends the call with FileExistsError before any download; a body
// longer than the asset's listed size is refused) and unpacks it over the folder that holds
// folder_path, replacing folder_path (staged_extraction.hpp), then removes the archive file,
// which also goes after any failure (the failure's error is the one raised).
//
// tar_name must be a plain file name: one that holds "/" or is "", "." or
// ".." is refused with ValueError before any request.
#pragma once

#include "common/object.hpp"

namespace morvath::relquin {

extern PyMethodDef kDownloadAndExtract;

}  // namespace morvath::relquin
