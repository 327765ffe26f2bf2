// Unpacking a gzip tar archive into a folder with the host's tarfile, each
// member checked just before it is unpacked (member_check.hpp).
//
//     archive = tarfile.open(archive_path, "r:gz")
//     archive.extractall(path=destination, members=<checked members>)
//     archive.close()
//
// extractall is handed a generator over the archive that runs the member
// check as extractall asks for each member, so the first refused member
// stops the unpacking before anything after it is written; the refusal
// (tarfile.TarError) passes out. Where tarfile takes an extraction filter,
// the fully trusted one is given, since the check has done that work (and
// extractall warns without one). Ownership recorded in the archive is not
// applied: the archive's chown is replaced by one that does nothing (as
// root, tarfile would give every file to the user the archive names).
#pragma once

#include <string>
#include <vector>

#include "common/object.hpp"

namespace morvath::relquin {

// 0 on success; -1 with the error set. `destination` must exist. The
// archive names of the symbolic links unpacked go to *links when given.
int extract_archive_safely(Handle module, Handle archive_path, Handle destination,
                           std::vector<std::string>* links = nullptr);

}  // namespace morvath::relquin
