// Unpacking an archive into the folder that holds folder_path, replacing
// folder_path, without losing anything when the archive or a move turns
// out bad.
//
// The archive is unpacked whole (safe_extraction.hpp) into the "new" folder
// of a private staging folder made in the receiving folder
// (os.path.dirname(folder_path)), or in the nearest existing folder above
// it, never in folder_path or below it. The staging folder is held open as a
// descriptor from the moment it is made (checked to be the caller's own and
// private), and reached through that descriptor afterwards, so renaming it
// or putting a link in its place changes nothing of what is unpacked or
// moved. Its symbolic links must also lead inside the receiving folder once
// moved there, through whatever that folder holds already
// (links_in_place.hpp).
//
// Before anything changes, every move is checked: an entry that would have
// to replace a real folder by something that is not one (IsADirectoryError),
// or a file other than folder_path standing where a top-level entry goes
// (FileExistsError), stops the call. Then the receiving folder is made when
// missing, and the staged entries are put in place by the swap of
// archive/staged_placement.hpp: every other top-level entry merged in
// first, the one of folder_path's name last, exchanged with folder_path in
// one rename relative to the descriptors of both folders, so folder_path is
// at every instant the whole old or the whole new one and its place is
// never free for someone else to take. Every rename and folder made is in
// the staging folder's journal (staging_folder.hpp): any way out before
// the end, an exception included, undoes them all, latest first, so
// folder_path and its siblings are as before, and the staging folder goes
// (unless something set aside could not be put back, which it then keeps).
// After the last step the staging folder is removed with the old folder in
// it; when that fails, the new content stays and one printed line names
// the folder left over. A staging folder that a killed run left in the
// same place is cleared first (archive/stale_staging.hpp).
#pragma once

#include "common/object.hpp"

namespace morvath::relquin {

// 0 on success; -1 with the error set.
int extract_over_folder(Handle module, Handle archive_path, Handle folder_path);

}  // namespace morvath::relquin
