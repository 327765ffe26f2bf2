// Reading back where a package belongs from its version.txt.
//
// The file is opened as text in mode "r" (the host's default encoding and
// line-end translation, so CR LF reads like LF), read whole and split on
// "\n". The first line that begins with "Folder:" gives the folder: the text
// after the line's first ":", stripped at both ends. Later "Folder:" lines
// and every other line are ignored.
#pragma once

#include "common/object.hpp"

namespace morvath::relquin {

// The folder text, None when no line begins with "Folder:"; empty with the
// error set when the file cannot be read or decoded.
Object read_stamped_folder(Handle module, Handle version_txt);

}  // namespace morvath::relquin
