// Putting the entries of an unpacked archive in place (the install's swap),
// every step in a journal (swap_journal.hpp) so that a failure anywhere,
// an exception included, leaves the receiving folder as it was.
//
// Every top-level staged entry but the one that takes folder_path's place
// is moved into the receiving folder first: a folder merges into a real
// folder of the same name, its entries moved the same way; a file or link
// standing in the way of anything else is set aside into the staging
// folder ("aside-<n>"), never followed. Last, the staged entry of
// folder_path's name is exchanged with folder_path in one rename
// (RENAME_EXCHANGE), or moved to its place without replacing anything when
// folder_path is missing, so folder_path is at every instant the whole old
// entry or the whole new one and its place is never free. Where the file
// system cannot exchange, folder_path is first set aside into the staging
// folder's "old" and the entry moved in after it. When the archive holds
// no entry of that name, folder_path is set aside the same way.
//
// Afterwards what folder_path held is in the staging folder: in "new"
// under its name after an exchange, else in "old".
#pragma once

#include <string>

#include "relquin/archive/swap_journal.hpp"

namespace morvath::relquin {

struct StagedPlacement {
  int staged = -1;      // the folder the archive was unpacked into ("new")
  int receiving = -1;   // the folder its entries go into
  int staging = -1;     // the staging folder, for entries set aside
  int old_folder = -1;  // the staging folder's "old"
  // folder_path's name in the receiving folder; empty when folder_path is
  // not an entry of it (then the caller set it aside before).
  std::string replaced;
};

// 0, or an errno value with *failed_at the path (below the receiving
// folder) of the entry whose step failed. Commits nothing: the caller
// commits the journal once the install is complete.
int place_staged(const StagedPlacement& placement, SwapJournal* journal, std::string* failed_at);

}  // namespace morvath::relquin
