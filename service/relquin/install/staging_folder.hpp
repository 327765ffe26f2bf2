// Private staging folders for replacing folders without losing them.
//
// A staging folder stands in the folder that receives the result (or the
// nearest existing one above it), so that renaming entries out of it stays
// on one file system and never copies.
#pragma once

#include "common/object.hpp"

namespace morvath::relquin {

// tempfile.mkdtemp(prefix=prefix, dir=parent): a new folder of a name no
// one else has, readable only by its owner.
Object make_staging_folder(Handle parent, Handle prefix);

// shutil.rmtree(folder), also on an error path: an error set before is
// kept, and one raised by the removal is chained over it. Returns -1 when
// an error is set afterwards.
int discard_staging_folder(Handle module, Handle folder);

}  // namespace morvath::relquin
