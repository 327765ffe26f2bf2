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
// (FileExistsError), stops the call. Then folder_path, when present, is
// renamed aside into the staging folder (one rename), the receiving folder
// is made when missing, and each top-level staged entry is moved in: a
// folder merges into a real folder of the same name, its entries moved in
// the same way; a file or link standing in the way of anything else is
// renamed aside first, never followed. Every rename and folder made is
// recorded (move_journal.hpp); any failure undoes them all, latest first, so
// folder_path and its siblings are as before, and the staging folder goes.
// Only after the last move is the staging folder removed with what was set
// aside; when that fails, the new content stays and one printed line names
// the folder left over.
#pragma once

#include "common/object.hpp"

namespace morvath::relquin {

// 0 on success; -1 with the error set.
int extract_over_folder(Handle module, Handle archive_path, Handle folder_path);

}  // namespace morvath::relquin
