// User and group names of owner ids, as stored in tar headers; each id is
// looked up once per archive.
#pragma once

#include <sys/types.h>

#include <string>
#include <unordered_map>

namespace morvath::relquin {

class AccountNames {
 public:
  // The name of the user or group, empty when the system has none.
  const std::string& user(uid_t uid);
  const std::string& group(gid_t gid);

 private:
  std::unordered_map<uid_t, std::string> users_;
  std::unordered_map<gid_t, std::string> groups_;
};

}  // namespace morvath::relquin
