#include "relquin/install/links_in_place.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "common/call.hpp"
#include "common/module_names.hpp"
#include "relquin/archive/path_resolution.hpp"
#include "relquin/host/file_system_bytes.hpp"
#include "relquin/host/host_files.hpp"
#include "relquin/install/member_check.hpp"

namespace morvath::relquin {

namespace {

enum class Kind { kMissing, kFolder, kOther, kLink };

struct Entry {
  Kind kind = Kind::kMissing;
  std::string target;  // a link's
};

// The entry at `path` on disk, not following a final link.
int entry_on_disk(const std::string& path, Entry* entry) {
  entry->kind = Kind::kMissing;
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    return errno == ENOENT ? 0 : errno;
  }
  if (S_ISLNK(status.st_mode)) {
    entry->kind = Kind::kLink;
    return read_link(path, &entry->target);
  }
  entry->kind = S_ISDIR(status.st_mode) ? Kind::kFolder : Kind::kOther;
  return 0;
}

// The receiving folder as it will be after the moves (see the header).
class MovedView {
 public:
  MovedView(std::string staging, std::string receiving, std::string replaced)
      : staging_(std::move(staging)),
        receiving_(std::move(receiving)),
        replaced_(std::move(replaced)) {}

  [[nodiscard]] const std::string& receiving() const { return receiving_; }

  // The walk's lookup: inside the receiving folder the moved view, outside
  // it the disk as it is.
  int look_up(const std::string& path, bool* link, std::string* target) const {
    Entry entry;
    const bool moved = lies_within(path, receiving_) && path != receiving_;
    const int failed =
        moved ? entry_after_moves(receiving_ == "/"
                                      ? std::string_view(path)
                                      : std::string_view(path).substr(receiving_.size()),
                                  &entry)
              : entry_on_disk(path, &entry);
    *link = entry.kind == Kind::kLink;
    *target = std::move(entry.target);
    return failed;
  }

 private:
  [[nodiscard]] bool gone(const std::string& received) const {
    return lies_within(received, replaced_) || lies_within(received, staging_);
  }

  // The entry at receiving_ + `relative` ("/a/b"), component by component:
  // a staged entry, merged with a received real folder when both are real
  // folders, or the received entry where nothing is staged.
  int entry_after_moves(std::string_view relative, Entry* entry) const {
    std::string staged = staging_;
    std::string received = receiving_;
    bool staged_open = true;
    bool received_open = !gone(receiving_);
    Entry found{Kind::kFolder, {}};
    std::size_t start = 1;
    while (start <= relative.size()) {
      if (found.kind == Kind::kMissing) {
        break;
      }
      if (found.kind != Kind::kFolder) {
        return ENOTDIR;
      }
      const std::size_t slash = relative.find('/', start);
      const std::string_view name =
          relative.substr(start, slash == std::string_view::npos ? slash : slash - start);
      start = slash == std::string_view::npos ? relative.size() + 1 : slash + 1;
      staged.append("/").append(name);
      received.append("/").append(name);
      Entry from_staging;
      Entry from_receiving;
      if (staged_open) {
        if (const int failed = entry_on_disk(staged, &from_staging)) {
          return failed;
        }
      }
      if (received_open && !gone(received)) {
        if (const int failed = entry_on_disk(received, &from_receiving)) {
          return failed;
        }
      }
      const bool merged =
          from_staging.kind == Kind::kFolder && from_receiving.kind == Kind::kFolder;
      if (from_staging.kind != Kind::kMissing) {
        received_open = merged;
        staged_open = from_staging.kind == Kind::kFolder;
        found = std::move(from_staging);
      } else {
        staged_open = false;
        received_open = from_receiving.kind == Kind::kFolder;
        found = std::move(from_receiving);
      }
    }
    *entry = std::move(found);
    return 0;
  }

  std::string staging_;
  std::string receiving_;
  std::string replaced_;
};

// os.path.realpath(path) as the file system's bytes.
int real_path(Handle module, Handle path, std::string* bytes) {
  Object resolved = path_realpath(module, path);
  return resolved ? file_system_bytes(resolved, bytes) : -1;
}

// The member's refusal, its name as the file system's bytes.
int refuse(Handle module, const std::string& name, const std::string& reason) {
  Object shown = Object::steal(
      PyUnicode_DecodeFSDefaultAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
  return shown ? raise_refused_member(module, shown, reason.c_str()) : -1;
}

// Where the staged link of archive name `name` lies in the staging folder,
// its folder part followed as the unpacking followed it; empty when no link
// is there any more (a later member took its place).
int staged_link(const std::string& staging, const std::string& name, std::string* location,
                std::string* target) {
  const std::size_t slash = name.rfind('/');
  std::string folder;
  if (const int failed = resolve_path(
          staging,
          slash == std::string::npos ? std::string_view() : std::string_view(name).substr(0, slash),
          &folder)) {
    return failed;
  }
  *location = folder + "/" + (slash == std::string::npos ? name : name.substr(slash + 1));
  Entry entry;
  if (const int failed = entry_on_disk(*location, &entry)) {
    return failed;
  }
  if (entry.kind != Kind::kLink || !lies_within(*location, staging)) {
    location->clear();
  }
  *target = std::move(entry.target);
  return 0;
}

}  // namespace

int check_links_in_place(Handle module, Handle staging, Handle receiving, Handle replaced,
                         const std::vector<std::string>& links) {
  std::string staging_path;
  std::string receiving_path;
  std::string replaced_path;
  if (real_path(module, staging, &staging_path) < 0 ||
      real_path(module, receiving, &receiving_path) < 0 ||
      real_path(module, replaced, &replaced_path) < 0) {
    return -1;
  }
  const MovedView view(staging_path, receiving_path, replaced_path);
  const LinkLookup after_moves = [&view](const std::string& path, bool* link, std::string* target) {
    return view.look_up(path, link, target);
  };
  for (const std::string& name : links) {
    std::string location;
    std::string target;
    int failed = staged_link(staging_path, name, &location, &target);
    if (failed == 0 && location.empty()) {
      continue;
    }
    std::string landing;
    if (failed == 0) {
      // The same place below the receiving folder, once moved.
      const std::string moved = receiving_path + location.substr(staging_path.size());
      failed = resolve_path_in(moved.substr(0, moved.rfind('/')), target, after_moves, &landing);
    }
    if (leads_nowhere(failed)) {
      continue;
    }
    if (failed != 0) {
      return refuse(
          module, name,
          std::string("its link target cannot be followed (") + std::strerror(failed) + ")");
    }
    if (!lies_within(landing, view.receiving())) {
      return refuse(module, name, "it links outside the destination");
    }
  }
  return 0;
}

}  // namespace morvath::relquin
