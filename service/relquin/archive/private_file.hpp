// A new file of the caller's own at a fixed path in a shared folder such as
// /tmp, where another local user, or another run of the caller's, may have
// put something first.
//
// The new file is held with an exclusive flock(2) for as long as the
// descriptor returned (or a copy of it) stays open: it is that run's file
// while the run writes, publishes or unpacks it.
//
// A regular file there that the caller owns is taken as left over from an
// earlier run and removed, but only while its lock can be taken and only
// the file that was locked: a file another run still holds is left alone.
// A symbolic link there is refused with ELOOP, as O_NOFOLLOW refuses one.
// The file is then created with O_CREAT | O_EXCL | O_NOFOLLOW and mode
// 0600, so that whatever else stands at the path (a file of another user,
// which a sticky folder keeps the caller from removing, a file another run
// holds, or one planted after the removal) makes the creation fail with
// EEXIST: nothing is read from it or written into it.
#pragma once

namespace morvath::relquin {

// The descriptor of the new file, open for writing (close-on-exec) and
// holding the file's lock, or -1 with errno set.
int create_private_file(const char* path);

}  // namespace morvath::relquin
