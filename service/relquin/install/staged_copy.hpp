// Replacing a folder by a copy of another without losing it when the copy
// fails.
//
// The source is copied with shutil.copytree(source, copy, symlinks=True)
// (links stay links: unpacking refused every link leading out, and a link
// followed could copy without end, as two links to "." do) into a
// staging folder beside the target, whose missing parents are created
// first, as copytree creates them. Only when the copy is complete is the
// old target renamed aside into the staging folder and the copy renamed in
// its place; if that rename fails, the old target is renamed back. Then the
// staging folder goes, with the old target in it. On failure the old target
// is as it was, no staging folder remains, and the error passes out.
#pragma once

#include "common/object.hpp"

namespace morvath::relquin {

// `target` is absolute and normalised (os.path.realpath). 0 on success, -1
// with the error set.
int copy_over_folder(Handle module, Handle source, Handle target);

}  // namespace morvath::relquin
