// Reading back where a package belongs from its version.txt.
//
// The file is opened beneath the package folder's descriptor without
// following any link (the package folder itself, and version.txt, must not
// be links), and must be a regular file of at most 64 KiB: a link to a
// device or to another file on the machine is never read. The descriptor
// is then read through the host's open in mode "r" (the host's default
// encoding and line-end translation, so CR LF reads like LF), whole, and
// split on "\n". The first line that begins with "Folder:" gives the
// folder: the text after the line's first ":", stripped at both ends.
// Later "Folder:" lines and every other line are ignored.
#pragma once

#include "common/object.hpp"

namespace morvath::relquin {

// The largest version.txt read.
inline constexpr long kMostStampBytes = 65536;

// The folder text from `update_folder`/`package_name`/version.txt, None when
// no line begins with "Folder:"; empty with the error set when the file
// cannot be opened that way, is too large, or cannot be read or decoded.
Object read_stamped_folder(Handle module, Handle update_folder, Handle package_name);

}  // namespace morvath::relquin
