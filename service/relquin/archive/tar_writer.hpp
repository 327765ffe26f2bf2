// The package archive: a folder written as a gzip tar archive, natively and
// without the interpreter, holding what the host's tarfile would store for
// `add(folder, arcname=name, filter=...)`: every member's type, permission
// bits, modification time, owner ids and names, link target and data.
#pragma once

#include <string>
#include <string_view>

#include "common/descriptor.hpp"

namespace morvath::relquin {

struct ArchiveJob {
  std::string folder_path;   // the folder to store (a link is stored as a link)
  std::string top_name;      // its member name; empty: its entries at the top level
  std::string archive_path;  // created anew, mode 0600, held (private_file.hpp)
  bool (*excluded)(std::string_view name) = nullptr;  // member names left out
  bool show_progress = false;                         // the progress line on fd 2
};

// Asked between members and blocks of data whether to stop; throws
// Interrupted to abandon the archive.
class StopCheck {
 public:
  StopCheck() = default;
  StopCheck(const StopCheck&) = delete;
  StopCheck& operator=(const StopCheck&) = delete;
  StopCheck(StopCheck&&) = delete;
  StopCheck& operator=(StopCheck&&) = delete;
  virtual ~StopCheck() = default;
  virtual void check() = 0;
};

// Writes the archive. Returns its descriptor, which holds the file's lock
// (private_file.hpp): no other run removes or takes up the file until it is
// closed. Throws FileError for a system call that failed (the archive is
// left as far as it was written), Interrupted, std::bad_alloc.
Descriptor write_archive(const ArchiveJob& job, StopCheck& stop);

}  // namespace morvath::relquin
