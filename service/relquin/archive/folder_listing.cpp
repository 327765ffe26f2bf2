/*
 * Gathers the names through a directory stream of its own and sorts them once the folder has been
 * read to its end. When reading fails midway, `names` keeps the unsorted part read so far, so it
 * counts only with a result of 0.
 */
#include "relquin/archive/folder_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace morvath::relquin {

namespace {

struct FolderStreamClose {
  void operator()(DIR* stream) const noexcept { ::closedir(stream); }
};

}  // namespace

int list_folder(int folder, std::vector<std::string>* names) {
  names->clear();
  // fdopendir takes the descriptor over: it reads a copy, rewound, so the
  // caller's stays open and unmoved.
  const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    return errno;
  }
  std::unique_ptr<DIR, FolderStreamClose> stream(::fdopendir(copy));
  if (!stream) {
    // Saved first, as close may overwrite errno; the copy is still ours because fdopendir failed.
    const int failed = errno;
    ::close(copy);
    return failed;
  }
  ::rewinddir(stream.get());
  for (;;) {
    // readdir returns null at the end as well as on an error, and leaves errno alone at the end.
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      if (errno != 0) {
        return errno;
      }
      break;
    }
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names->emplace_back(entry->d_name);
    }
  }
  std::sort(names->begin(), names->end());
  return 0;
}

}  // namespace morvath::relquin
