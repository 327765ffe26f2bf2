/*
 * Answers from one map per kind of id and asks the system only when an id is first seen; an empty
 * answer is stored too, so an unknown id is not looked up again. The references returned stay
 * valid as long as the AccountNames object, because unordered_map keeps its elements in place when
 * it rehashes and nothing here erases them.
 */
#include "relquin/archive/account_names.hpp"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <vector>

namespace morvath::relquin {

namespace {

constexpr std::size_t kFirstBuffer = 1024;
// Doubling from 1024 gets here in ten steps; an entry that still does not fit then gives the empty
// name.
constexpr std::size_t kLargestBuffer = std::size_t{1} << 20;

// The reentrant lookups, retried with a larger buffer while the entry does
// not fit; an id without an entry gives the empty name.
std::string user_name(uid_t uid) {
  std::vector<char> buffer(kFirstBuffer);
  while (true) {
    passwd entry{};
    passwd* found = nullptr;
    const int status = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (status == ERANGE && buffer.size() < kLargestBuffer) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // The name is copied because pw_name points into `buffer`, which ends with this call. A
    // missing entry is status 0 with `found` null.
    return status == 0 && found != nullptr ? std::string(found->pw_name) : std::string();
  }
}

std::string group_name(gid_t gid) {
  std::vector<char> buffer(kFirstBuffer);
  while (true) {
    group entry{};
    group* found = nullptr;
    const int status = getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
    if (status == ERANGE && buffer.size() < kLargestBuffer) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    return status == 0 && found != nullptr ? std::string(found->gr_name) : std::string();
  }
}

}  // namespace

const std::string& AccountNames::user(uid_t uid) {
  auto found = users_.find(uid);
  if (found == users_.end()) {
    found = users_.emplace(uid, user_name(uid)).first;
  }
  return found->second;
}

const std::string& AccountNames::group(gid_t gid) {
  auto found = groups_.find(gid);
  if (found == groups_.end()) {
    found = groups_.emplace(gid, group_name(gid)).first;
  }
  return found->second;
}

}  // namespace morvath::relquin
