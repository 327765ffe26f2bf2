// Writing the members of an open tarfile archive through a confined writer
// (confined_writer.hpp), each checked first (member_check.hpp).
//
// The host's tarfile reads the archive's headers from the inflated stream
// (inflated_stream.hpp), so a damaged header raises what tarfile raises; a
// regular member's data is copied by the stream itself, straight from its
// ring into the descriptor of the new file. No member's path is handed to the host for a file
// operation. Ownership recorded in the archive is not applied. A member the writer cannot place
// because a link or a climb stands in its way, and a hard link to a member not unpacked before it,
// raise tarfile.TarError naming it. Each chunk of data is written only while the receiving file
// system keeps its free-space reserve (archive/free_space.hpp): OSError with ENOSPC naming the
// member otherwise.
#pragma once

#include "common/object.hpp"
#include "relquin/archive/confined_writer.hpp"
#include "relquin/install/inflated_stream.hpp"
#include "relquin/install/member_check.hpp"

namespace morvath::relquin {

// 0 once every member is written and every folder finished; -1 with the
// error set.
int stream_members(Handle module, Handle archive, InflatedStream* stream, MemberCheck* check,
                   ConfinedWriter* writer);

}  // namespace morvath::relquin
