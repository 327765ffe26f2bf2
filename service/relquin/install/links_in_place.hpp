// Where an archive's symbolic links lead once its entries are moved from
// the staging folder into the receiving folder (staged_extraction.hpp).
//
// The member check (member_check.hpp) follows links through the staging
// folder only, which holds nothing but the archive. After the moves a link
// is read in the receiving folder, where the staged entries meet what is
// there already: a staged folder merges into a real folder of the same name
// and shows both folders' entries, any other staged entry is all there is at
// its place, and entries of the replaced folder (removed before the moves)
// and of the staging folder itself are gone. A link of the receiving folder
// that leads elsewhere (the operator's own) could thus carry an archive
// link out of it. Each staged link is followed through that view, the way
// path_resolution.hpp follows a path on disk, and must land inside the
// receiving folder.
#pragma once

#include <string>
#include <vector>

#include "common/object.hpp"

namespace morvath::relquin {

// `links` are the archive names of the symbolic links unpacked into
// `staging`, in archive order. 0 when each that is still a link there
// leads inside `receiving` once moved; -1 with tarfile.TarError (naming the
// first that does not) or another error set. `replaced` is folder_path.
int check_links_in_place(Handle module, Handle staging, Handle receiving, Handle replaced,
                         const std::vector<std::string>& links);

}  // namespace morvath::relquin
