// Unpacking an archive into the folder that holds folder_path, replacing
// folder_path, without losing it when the archive turns out bad.
//
// The archive is unpacked whole (safe_extraction.hpp) into a staging folder
// in the receiving folder (os.path.dirname(folder_path)), or in the nearest
// existing folder above it, never in folder_path or below it. Its symbolic
// links must also lead inside the receiving folder once moved there, through
// whatever that folder holds already (links_in_place.hpp). Only when
// every member came out is folder_path removed (shutil.rmtree, when it
// exists) and each top-level entry of the staging folder moved into the
// receiving folder, created if missing: a folder merges into a real folder
// of the same name there, its entries moved in the same way; anything else
// replaces the entry of that name. Symbolic links found there are replaced,
// never followed. An entry that would have to replace a real folder by
// something that is not one stops the call before anything is changed
// (IsADirectoryError), as unpacking over it would fail.
//
// On every failure the staging folder is removed and the error passes out;
// until folder_path is removed, nothing outside the staging folder changes.
#pragma once

#include "common/object.hpp"

namespace morvath::relquin {

// 0 on success; -1 with the error set.
int extract_over_folder(Handle module, Handle archive_path, Handle folder_path);

}  // namespace morvath::relquin
