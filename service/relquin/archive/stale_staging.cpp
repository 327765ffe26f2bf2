/*
 * Clears staging folders left by runs that died and passes over live ones, both sides relying on
 * the same flock. clear_stale_staging() lists the place and filters by name; clear_one() then
 * checks owner and lock, has put_back_old() empty "old", and removes the folder only when that
 * succeeded. A run is passed over only while it holds the lock from lock_staging().
 */
#include "relquin/archive/stale_staging.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <vector>

#include "common/descriptor.hpp"
#include "relquin/archive/entry_rename.hpp"
#include "relquin/archive/folder_listing.hpp"
#include "relquin/archive/tree_removal.hpp"

namespace morvath::relquin {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// tempfile's random part: 8 characters of this alphabet.
constexpr std::size_t kRandomLength = 8;
constexpr const char* kNameAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789_";

bool staging_name(const std::string& name, const std::string& prefix) {
  // With a 3-character prefix only names of 11 characters pass. The alphabet is checked from the
  // prefix's end on, so the prefix itself may hold other characters.
  return name.size() == prefix.size() + kRandomLength &&
         name.compare(0, prefix.size(), prefix) == 0 &&
         name.find_first_not_of(kNameAlphabet, prefix.size()) == std::string::npos;
}

// Puts back what "old" holds where its place is free; true when "old" is
// empty (or missing) afterwards.
bool put_back_old(int place, int staging) {
  Descriptor old(::openat(staging, "old", kFolderFlags));
  if (!old) {
    // After mark_staging_done() there is no "old", so a missing one lets the removal go ahead; any
    // other failure keeps the folder.
    return errno == ENOENT;
  }
  std::vector<std::string> names;
  if (list_folder(old.get(), &names) != 0) {
    return false;
  }
  bool emptied = true;
  for (const std::string& name : names) {
    if (rename_without_replacing(old.get(), name, place, name) != 0) {
      emptied = false;
    }
  }
  return emptied;
}

void clear_one(int place, const std::string& name) {
  Descriptor staging(::openat(place, name.c_str(), kFolderFlags));
  struct stat status {};
  if (!staging || ::fstat(staging.get(), &status) != 0 || status.st_uid != ::geteuid()) {
    return;
  }
  // Taken before "old" is touched and kept through the removal, since `staging` stays open until
  // the return.
  if (::flock(staging.get(), LOCK_EX | LOCK_NB) != 0) {
    return;  // a live run's
  }
  if (put_back_old(place, staging.get())) {
    remove_tree_beneath(place, name);
  }
}

}  // namespace

int lock_staging(int staging) noexcept {
  return ::flock(staging, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
}

void clear_stale_staging(int place, const std::string& prefix) noexcept {
  try {
    std::vector<std::string> names;
    if (list_folder(place, &names) != 0) {
      return;
    }
    for (const std::string& name : names) {
      if (staging_name(name, prefix)) {
        clear_one(place, name);
      }
    }
  } catch (const std::bad_alloc&) {
    // Leftovers stay for a later run.
  }
}

int mark_staging_done(int staging) noexcept {
  return ::renameat(staging, "old", staging, "done") == 0 ? 0 : errno;
}

}  // namespace morvath::relquin
