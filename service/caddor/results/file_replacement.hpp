// A file replaced whole: the new text goes to a new file beside it, which
// is then renamed over the old one.
#pragma once

#include "common/object.hpp"

namespace morvath::caddor {

// Writes `content` (a str, as UTF-8) to a file made anew in the folder of
// `path` (O_CREAT | O_EXCL | O_NOFOLLOW, mode 0666 less the umask, as
// open(path, "w") makes files) and renames it to `path`. A link standing at
// `path` is replaced, never followed, and on any failure the new file is
// removed and what stood at `path` stays as it was. 0, or -1 with the
// OSError naming `path`.
int replace_file(Handle path, Handle content);

}  // namespace morvath::caddor
