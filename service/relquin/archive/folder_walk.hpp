// The walk of a folder in the order a gzip tar archive of it stores its
// members: depth first, a directory before its entries, the entries of each
// directory sorted by their names as the host sorts them. Symbolic links are
// never followed.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace morvath::relquin {

struct WalkEntry {
  const std::string& path;    // on the file system
  const std::string& name;    // as a member of the archive
  const struct stat& status;  // of the entry itself (lstat)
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

// Visits `path`, stored under `name`, and everything beneath it. Sockets are
// skipped, as a tar archive cannot hold them. Throws FileError when an entry
// cannot be examined or a directory cannot be listed.
void walk_folder(const std::string& path, const std::string& name, const WalkRules& rules,
                 WalkVisitor& visitor);

// "a" + "b" as the host joins paths: "a/b", or "a/" + "b" kept as "a/b";
// an empty first part gives the second alone.
std::string join_path(const std::string& head, const std::string& tail);

}  // namespace morvath::relquin
