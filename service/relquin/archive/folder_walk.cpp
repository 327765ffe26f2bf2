#include "relquin/archive/folder_walk.hpp"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "relquin/archive/archive_error.hpp"
#include "relquin/archive/name_order.hpp"

namespace morvath::relquin {

namespace {

class DirectoryHandle {
 public:
  explicit DirectoryHandle(const std::string& path) : directory_(opendir(path.c_str())) {
    if (directory_ == nullptr) {
      throw FileError(errno, path);
    }
  }
  DirectoryHandle(const DirectoryHandle&) = delete;
  DirectoryHandle& operator=(const DirectoryHandle&) = delete;
  DirectoryHandle(DirectoryHandle&&) = delete;
  DirectoryHandle& operator=(DirectoryHandle&&) = delete;
  ~DirectoryHandle() { closedir(directory_); }
  [[nodiscard]] DIR* get() const noexcept { return directory_; }

 private:
  DIR* directory_;
};

std::vector<std::string> sorted_names(const std::string& path) {
  std::vector<std::string> names;
  {
    DirectoryHandle directory(path);
    while (true) {
      errno = 0;
      const dirent* entry = readdir(directory.get());
      if (entry == nullptr) {
        if (errno != 0) {
          throw FileError(errno, path);
        }
        break;
      }
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
        names.emplace_back(entry->d_name);
      }
    }
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return host_name_less(a, b); });
  return names;
}

bool storable(mode_t mode) {
  return S_ISREG(mode) || S_ISDIR(mode) || S_ISLNK(mode) || S_ISFIFO(mode) || S_ISCHR(mode) ||
         S_ISBLK(mode);
}

}  // namespace

std::string join_path(const std::string& head, const std::string& tail) {
  if (head.empty() || head.back() == '/') {
    return head + tail;
  }
  return head + '/' + tail;
}

void walk_folder(const std::string& path, const std::string& name, const WalkRules& rules,
                 WalkVisitor& visitor) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) {
    throw FileError(errno, path);
  }
  if (rules.skip_file && status.st_dev == rules.skip_device && status.st_ino == rules.skip_inode) {
    return;
  }
  if (!storable(status.st_mode) || (rules.excluded != nullptr && rules.excluded(name))) {
    return;
  }
  visitor.visit(WalkEntry{path, name, status});
  if (!S_ISDIR(status.st_mode)) {
    return;
  }
  for (const std::string& entry : sorted_names(path)) {
    walk_folder(join_path(path, entry), join_path(name, entry), rules, visitor);
  }
}

}  // namespace morvath::relquin
