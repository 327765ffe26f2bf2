// The walk of a folder in the order a gzip tar archive of it stores its
// members: depth first, a directory before its entries, the entries of each
// directory sorted by their names as the host sorts them. Symbolic links are
// never followed.
//
// The walk is confined to the folder as the unpacking is: every entry is
// opened relative to the descriptor of the directory that listed it, one
// name at a time and without following a link (openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it, openat with
// O_NOFOLLOW otherwise), directories with O_DIRECTORY and listed through
// that same descriptor. What an entry is, its size and its times come from
// fstat of what was opened, and a file's data is read from that descriptor.
// So a directory swapped for a link while the walk runs (by a user who may
// write inside the folder) leads nowhere outside it: the link is stored as
// the link it is.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace morvath::relquin {

struct WalkEntry {
  const std::string& path;    // on the file system, for messages
  const std::string& name;    // as a member of the archive
  const struct stat& status;  // fstat of what was opened
  int descriptor;             // what was opened: readable for a file, O_PATH for a link
};

class WalkVisitor {
 public:
  WalkVisitor() = default;
  WalkVisitor(const WalkVisitor&) = delete;
  WalkVisitor& operator=(const WalkVisitor&) = delete;
  WalkVisitor(WalkVisitor&&) = delete;
  WalkVisitor& operator=(WalkVisitor&&) = delete;
  virtual ~WalkVisitor() = default;
  virtual void visit(const WalkEntry& entry) = 0;
};

struct WalkRules {
  // Member names to leave out; a directory left out takes everything
  // beneath it along.
  bool (*excluded)(std::string_view name) = nullptr;
  // A file never stored (the archive being written), by device and inode.
  dev_t skip_device = 0;
  ino_t skip_inode = 0;
  bool skip_file = false;
};

// Visits `path`, stored under `name`, and everything beneath it. `path`
// itself is opened as given (a link there is stored as a link). Sockets
// are skipped, as a tar archive cannot hold them. Throws FileError when an
// entry cannot be opened or examined, a directory cannot be listed, or an
// entry keeps changing its kind while it is opened.
void walk_folder(const std::string& path, const std::string& name, const WalkRules& rules,
                 WalkVisitor& visitor);

// The target of the link open as `descriptor` (O_PATH | O_NOFOLLOW): 0
// with *target set, or the errno value of the failure.
int read_opened_link(int descriptor, std::string* target);

// "a" + "b" as the host joins paths: "a/b", or "a/" + "b" kept as "a/b";
// an empty first part gives the second alone.
std::string join_path(const std::string& head, const std::string& tail);

}  // namespace morvath::relquin
