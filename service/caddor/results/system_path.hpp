// Host paths handed to the system calls of the result files.
#pragma once

#include <sys/types.h>

#include "common/object.hpp"

namespace morvath::caddor {

// The bytes the system sees for a str or bytes path (os.fsencode); empty,
// with the host's error set, for a path holding a NUL or of another type.
Object system_path(Handle path);

// The text of a system call's path argument.
inline const char* path_text(Handle bytes) noexcept { return PyBytes_AS_STRING(bytes.ptr()); }

// OSError (the subclass the errno names) for `path` from errno; always -1.
int raise_for_path(Handle path) noexcept;

// The effective user of this process, whom the results must belong to.
uid_t caller() noexcept;

}  // namespace morvath::caddor
