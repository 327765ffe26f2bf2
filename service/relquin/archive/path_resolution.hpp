// Where a path below a folder leads on disk as it is now, followed the way
// the kernel follows it when a file is written there.
//
// Every component that exists is looked at with lstat(2), and a symbolic
// link is replaced by its target, resolved in turn (at most 40 links per
// path, the kernel's own limit). A component that does not exist is taken
// as written, since unpacking creates it as a plain folder or file, and a
// ".." after it goes back one component. Every other failure (a name too
// long, a loop, a file used as a folder, no permission) is reported instead
// of guessed over: os.path.realpath carries on past such failures with the
// text as written, which is where a path the kernel follows elsewhere could
// slip through.
#pragma once

#include <cerrno>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace morvath::relquin {

// Resolves `rest` against `folder`, an absolute path without links (a
// resolved folder). `rest` is relative to `folder`, or absolute. Returns 0
// with *resolved set, or the errno value of the failure.
int resolve_path(const std::string& folder, std::string_view rest, std::string* resolved);

// What the walk needs to know of one path: 0 with *target set to the link's
// target when the path is a symbolic link (and cleared otherwise, also when
// nothing is there), or the errno value of a failure.
using LinkLookup = std::function<int(const std::string& path, bool* link, std::string* target)>;

// resolve_path over another view of the disk than the disk as it is.
int resolve_path_in(const std::string& folder, std::string_view rest, const LinkLookup& lookup,
                    std::string* resolved);

// readlinkat(2) of `name` in the folder open as `folder`, whatever the
// target's length: 0 with *target set, or the errno value of the failure.
// AT_FDCWD reads a path; "" reads the link open as `folder` itself (O_PATH
// | O_NOFOLLOW).
int read_link_at(int folder, const char* name, std::string* target);

// readlink(2) of `path`, as read_link_at does it.
int read_link(const std::string& path, std::string* target);

// The link lookup of the disk as it is: lstat(2) and readlink(2).
int look_up_link(const std::string& path, bool* link, std::string* target);

// Whether a failure to follow a link means it leads nowhere at all: it
// loops (ELOOP) or runs into something that is not a folder (ENOTDIR), so
// the kernel cannot follow it anywhere either.
inline bool leads_nowhere(int error_number) {
  return error_number == ELOOP || error_number == ENOTDIR;
}

// The one reading of an archive member's name, shared by the member check
// and the writer: its components after empty ones and "." are dropped and
// each ".." takes back the component before it. False when a ".." would
// leave the folder. Each ".." that takes a component back adds the path it
// climbs out of ("a/b" for "a/b/..") to *climbs, when given: the check
// refuses a climb out of a link, which the kernel would read from the
// link's target instead.
bool split_name(std::string_view name, std::vector<std::string>* components,
                std::vector<std::string>* climbs = nullptr);

// The components joined with "/" ("" for none).
std::string joined(const std::vector<std::string>& components, std::size_t count);

// Whether the resolved `path` is `folder` itself or lies below it.
bool lies_within(const std::string& path, const std::string& folder);

}  // namespace morvath::relquin
