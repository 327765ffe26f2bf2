#include "caddor/results/file_replacement.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <utility>

#include "caddor/results/system_path.hpp"
#include "common/descriptor.hpp"

namespace morvath::caddor {

namespace {

constexpr mode_t kFileMode = 0666;
// A name taken meanwhile by somebody else is passed over for the next one.
constexpr int kNameTries = 32;

// The new file, removed again unless it was renamed into place.
class NewFile {
 public:
  NewFile() = default;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  NewFile(NewFile&&) = delete;
  NewFile& operator=(NewFile&&) = delete;
  ~NewFile() {
    file_.close();
    if (!name_.empty() && !placed_) {
      ::unlink(name_.c_str());
    }
  }

  // Makes a file of a fresh name beside `path`; false with errno set.
  bool make_beside(const char* path) {
    std::random_device source;
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, ".%08x%08x.tmp", source(), source());
      std::string name = std::string(path) + suffix;
      file_ = Descriptor(::open(name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                                kFileMode));
      if (file_) {
        name_ = std::move(name);
        return true;
      }
      if (errno != EEXIST) {
        return false;
      }
    }
    return false;
  }

  bool write_all(const char* data, std::size_t size) const {
    while (size > 0) {
      const ssize_t written = ::write(file_.get(), data, size);
      if (written < 0 && errno == EINTR) {
        continue;
      }
      if (written < 0) {
        return false;
      }
      data += written;
      size -= static_cast<std::size_t>(written);
    }
    return true;
  }

  // Closes the file (a late write error shows here) and renames it to
  // `path`; false with errno set.
  bool place_at(const char* path) {
    if (file_.close() != 0 || ::rename(name_.c_str(), path) != 0) {
      return false;
    }
    placed_ = true;
    return true;
  }

 private:
  std::string name_;
  Descriptor file_;
  bool placed_ = false;
};

}  // namespace

int replace_file(Handle path, Handle content) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(content.ptr(), &size);
  Object bytes = data != nullptr ? system_path(path) : Object();
  if (!bytes) {
    return -1;
  }
  NewFile file;
  if (!file.make_beside(path_text(bytes)) ||
      !file.write_all(data, static_cast<std::size_t>(size)) || !file.place_at(path_text(bytes))) {
    return raise_for_path(path);
  }
  return 0;
}

}  // namespace morvath::caddor
