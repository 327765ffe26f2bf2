// The archive writer called from the interpreter: the arguments become file
// system bytes, the writing runs with the interpreter released (an operator
// interrupt still stops it), and its failures become host errors.
#pragma once

#include <string_view>

#include "common/descriptor.hpp"
#include "common/object.hpp"

namespace morvath::relquin {

// Writes `folder_path` as the gzip tar archive `archive_path`, its members
// under `top_name`, leaving out the member names `excluded` accepts. None on
// success, with *held set to the archive's descriptor: while it stays open
// no other run removes, replaces or takes up the file. On failure an empty
// Object with the host's OSError (errno and file name) or the pending
// interrupt set.
Object write_package_archive(Handle folder_path, Handle top_name, Handle archive_path,
                             bool (*excluded)(std::string_view name), Descriptor* held);

}  // namespace morvath::relquin
