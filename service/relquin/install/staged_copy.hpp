// Replacing a folder by a copy of another without losing it when the copy
// fails, and without its place ever being free.
//
// The source is copied natively (archive/tree_copy.hpp: links stay links,
// the unpacking refused every link leading out, and a link followed could
// copy without end, as two links to "." do; no recursion, so any depth
// copies) into the "new" folder of a staging folder beside the target
// (staging_folder.hpp, prefix ".<name>.update-"), whose missing parents are
// created first, as copytree creates them. Only when the copy is complete
// is it exchanged with the target in one rename (archive/staged_placement:
// moved in without replacing anything when the target is missing; where
// the file system cannot exchange, the target is set aside first and put
// back if the move fails). Then the staging folder goes, with the old
// target in it. On failure the old target is as it was, no staging folder
// remains, and the error passes out. A staging folder left by a killed run
// is cleared by the next run for the same target.
#pragma once

#include "common/object.hpp"

namespace morvath::relquin {

// `target` is absolute and normalised (os.path.realpath); `source` is
// reached through the folder that holds it, its last component not
// followed if a link. 0 on success, -1 with the error set.
int copy_over_folder(Handle module, Handle source, Handle target);

}  // namespace morvath::relquin
