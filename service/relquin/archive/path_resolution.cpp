/*
 * Follows a path through symbolic links, and reads archive names purely as text. The resolving
 * functions all end in walk(), which builds the result one component at a time and asks a lookup
 * callback about each named one, so the same walk serves the real disk or another view of it.
 * Failures travel up as errno values, with 0 for success. split_name, joined and lies_within never
 * touch the disk: they work on the strings alone.
 */
#include "relquin/archive/path_resolution.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace morvath::relquin {

namespace {

constexpr int kMostLinks = 40;
constexpr std::size_t kLongestLinkTarget = 1 << 16;

void append_component(std::string* path, std::string_view name) {
  if (path->empty() || path->back() != '/') {
    path->push_back('/');
  }
  path->append(name);
}

// "/a/b" gives "/a", "/a" and "/" give "/".
void drop_component(std::string* path) {
  const std::size_t slash = path->rfind('/');
  path->erase(slash == 0 || slash == std::string::npos ? 1 : slash);
}

// Walks `rest` component by component from *path, following links; the
// recursion goes only through link targets, at most kMostLinks deep.
int walk(const LinkLookup& lookup, std::string* path, std::string_view rest, int* links) {
  // An absolute link target comes through here too and starts over at the root; a relative one
  // goes on from the folder in *path.
  if (!rest.empty() && rest.front() == '/') {
    *path = "/";
  }
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (name.empty() || name == ".") {
      continue;
    }
    if (name == "..") {
      drop_component(path);
      continue;
    }
    const std::size_t folder_length = path->size();
    append_component(path, name);
    bool link = false;
    std::string target;
    // For a missing component the disk lookup gives 0 and no link, so the name just appended stays
    // in the path.
    if (const int failed = lookup(*path, &link, &target)) {
      return failed;
    }
    if (!link) {
      continue;
    }
    // The count is shared by all levels of the recursion, so it limits the links of the whole
    // path, not the depth: the 41st gives ELOOP.
    if (++*links > kMostLinks) {
      return ELOOP;
    }
    // A link's target is read from the folder that holds the link.
    path->resize(folder_length);
    // With "/d/l" a link to "../e" and "l/x" to walk from "/d", the path is cut back to "/d", the
    // target takes it to "/e", and the loop goes on to "/e/x".
    if (const int failed = walk(lookup, path, target, links)) {
      return failed;
    }
  }
  return 0;
}

}  // namespace

int read_link_at(int folder, const char* name, std::string* target) {
  std::string buffer(256, '\0');
  while (buffer.size() <= kLongestLinkTarget) {
    const ssize_t length = ::readlinkat(folder, name, buffer.data(), buffer.size());
    if (length < 0) {
      return errno;
    }
    // readlinkat cuts a long target without saying so, so a completely filled buffer may hold only
    // part of it. It is doubled and read again, from 256 up to 65536 bytes, before giving up with
    // ENAMETOOLONG.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      *target = std::move(buffer);
      return 0;
    }
    buffer.resize(buffer.size() * 2);
  }
  return ENAMETOOLONG;
}

int read_link(const std::string& path, std::string* target) {
  return read_link_at(AT_FDCWD, path.c_str(), target);
}

int look_up_link(const std::string& path, bool* link, std::string* target) {
  *link = false;
  target->clear();
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    return errno == ENOENT ? 0 : errno;
  }
  if (!S_ISLNK(status.st_mode)) {
    return 0;
  }
  *link = true;
  return read_link(path, target);
}

int resolve_path_in(const std::string& folder, std::string_view rest, const LinkLookup& lookup,
                    std::string* resolved) {
  // The walk changes a copy, so *resolved keeps its old value on failure.
  std::string path = folder;
  int links = 0;
  if (const int failed = walk(lookup, &path, rest, &links)) {
    return failed;
  }
  *resolved = std::move(path);
  return 0;
}

int resolve_path(const std::string& folder, std::string_view rest, std::string* resolved) {
  return resolve_path_in(folder, rest, look_up_link, resolved);
}

// "a/./b/../c" gives the components "a" and "c" and the climb "a/b". A leading "/" only makes an
// empty component, so "/a" reads as "a". On false the outputs hold what was read up to the
// offending "..".
bool split_name(std::string_view name, std::vector<std::string>* components,
                std::vector<std::string>* climbs) {
  components->clear();
  if (climbs != nullptr) {
    climbs->clear();
  }
  while (!name.empty()) {
    const std::size_t slash = name.find('/');
    const std::string_view component = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    if (component.empty() || component == ".") {
      continue;
    }
    if (component == "..") {
      if (components->empty()) {
        return false;
      }
      if (climbs != nullptr) {
        climbs->push_back(joined(*components, components->size()));
      }
      components->pop_back();
      continue;
    }
    components->emplace_back(component);
  }
  return true;
}

std::string joined(const std::vector<std::string>& components, std::size_t count) {
  std::string path;
  for (std::size_t index = 0; index < count && index < components.size(); ++index) {
    if (index != 0) {
      path += '/';
    }
    path += components[index];
  }
  return path;
}

bool lies_within(const std::string& path, const std::string& folder) {
  // The root needs its own case: in "/a" the character after the folder's one is "a", not "/", so
  // the test below would fail.
  if (folder == "/") {
    return !path.empty() && path.front() == '/';
  }
  // Checking the next character keeps "/a/bc" out of "/a/b".
  return path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace morvath::relquin
