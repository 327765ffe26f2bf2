#include "relquin/archive/tar_writer.hpp"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/descriptor.hpp"
#include "relquin/archive/account_names.hpp"
#include "relquin/archive/archive_error.hpp"
#include "relquin/archive/folder_walk.hpp"
#include "relquin/archive/gzip_stream.hpp"
#include "relquin/archive/private_file.hpp"
#include "relquin/archive/progress_line.hpp"
#include "relquin/archive/tar_header.hpp"

namespace morvath::relquin {

namespace {

// Level 5 deflates about 1.6 times as fast as level 6 (and 2.3 times as fast
// as the host's default level 9) for an archive a few per cent larger.
constexpr int kCompressionLevel = 5;
constexpr std::size_t kReadSize = std::size_t{1} << 20;
constexpr std::size_t kRecordSize = 20 * kTarBlock;  // the archive ends on a whole record

// Regular files with more than one link: the member name of the first one
// stored, so later ones become hard-link members pointing at it.
class HardLinks {
 public:
  [[nodiscard]] const std::string* earlier(const struct stat& status) const {
    if (status.st_nlink < 2) {
      return nullptr;
    }
    auto found = names_.find({status.st_dev, status.st_ino});
    return found == names_.end() ? nullptr : &found->second;
  }
  void remember(const struct stat& status, const std::string& name) {
    if (status.st_nlink >= 2 && status.st_ino != 0) {
      names_.emplace(std::make_pair(status.st_dev, status.st_ino), name);
    }
  }

 private:
  std::map<std::pair<dev_t, ino_t>, std::string> names_;
};

std::string link_target(const WalkEntry& entry) {
  std::string target;
  if (const int failed = read_opened_link(entry.descriptor, &target)) {
    throw FileError(failed, entry.path);
  }
  return target;
}

// Counts what the archive will hold, for the progress line.
class Tally : public WalkVisitor {
 public:
  explicit Tally(StopCheck& stop) : stop_(stop) {}

  void visit(const WalkEntry& entry) override {
    stop_.check();
    if (entry.name.empty()) {
      return;
    }
    ++files_;
    if (S_ISREG(entry.status.st_mode) && links_.earlier(entry.status) == nullptr) {
      bytes_ += static_cast<std::uint64_t>(entry.status.st_size);
      links_.remember(entry.status, entry.name);
    }
  }
  [[nodiscard]] std::uint64_t files() const noexcept { return files_; }
  [[nodiscard]] std::uint64_t bytes() const noexcept { return bytes_; }

 private:
  StopCheck& stop_;
  std::uint64_t files_ = 0;
  std::uint64_t bytes_ = 0;
  HardLinks links_;
};

// Writes each member the walk visits into the tar stream.
class TarStream : public WalkVisitor {
 public:
  TarStream(GzipStream& gzip, StopCheck& stop, ProgressLine* progress)
      : gzip_(gzip), stop_(stop), progress_(progress), buffer_(kReadSize) {}

  void visit(const WalkEntry& entry) override {
    stop_.check();
    // The folder itself, when its entries go to the top level, has no member.
    if (entry.name.empty()) {
      return;
    }
    MemberHeader member = describe(entry);
    if (member.type == MemberType::kRegular) {
      write_file(entry, member);
    } else {
      write_header(member);
    }
    if (progress_ != nullptr) {
      progress_->add_file();
    }
  }

  // Two zero blocks, then zeros up to a whole record.
  void end() {
    std::uint64_t padding = 2 * kTarBlock;
    padding += (kRecordSize - (offset_ + padding) % kRecordSize) % kRecordSize;
    write_zeros(padding);
  }

 private:
  MemberHeader describe(const WalkEntry& entry) {
    const struct stat& status = entry.status;
    MemberHeader member;
    member.name = entry.name;
    member.mode = status.st_mode;
    member.uid = status.st_uid;
    member.gid = status.st_gid;
    member.mtime_seconds = status.st_mtim.tv_sec;
    member.mtime_nanoseconds = status.st_mtim.tv_nsec;
    member.user_name = accounts_.user(status.st_uid);
    member.group_name = accounts_.group(status.st_gid);
    if (S_ISREG(status.st_mode)) {
      if (const std::string* first = links_.earlier(status)) {
        member.type = MemberType::kHardLink;
        member.link_target = *first;
      } else {
        member.type = MemberType::kRegular;
        member.size = static_cast<std::uint64_t>(status.st_size);
      }
    } else if (S_ISDIR(status.st_mode)) {
      member.type = MemberType::kDirectory;
    } else if (S_ISLNK(status.st_mode)) {
      member.type = MemberType::kSymbolicLink;
      member.link_target = link_target(entry);
    } else if (S_ISFIFO(status.st_mode)) {
      member.type = MemberType::kFifo;
    } else {
      member.type =
          S_ISCHR(status.st_mode) ? MemberType::kCharacterDevice : MemberType::kBlockDevice;
      member.device_major = major(status.st_rdev);
      member.device_minor = minor(status.st_rdev);
    }
    return member;
  }

  void write_header(const MemberHeader& member) {
    header_.clear();
    append_header(member, header_);
    put(header_.data(), header_.size());
  }

  // The file's size as examined, read from the descriptor the walk opened
  // and examined; a file that shrank in between cannot be stored as
  // described.
  void write_file(const WalkEntry& entry, const MemberHeader& member) {
    write_header(member);
    std::uint64_t left = member.size;
    while (left > 0) {
      const std::size_t want =
          left < buffer_.size() ? static_cast<std::size_t>(left) : buffer_.size();
      const ssize_t got = ::read(entry.descriptor, buffer_.data(), want);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got < 0) {
        throw FileError(errno, entry.path);
      }
      if (got == 0) {
        throw FileError(EIO, entry.path, "unexpected end of data");
      }
      put(buffer_.data(), static_cast<std::size_t>(got));
      left -= static_cast<std::uint64_t>(got);
      if (progress_ != nullptr) {
        progress_->add_bytes(static_cast<std::uint64_t>(got));
      }
      stop_.check();
    }
    write_zeros((kTarBlock - member.size % kTarBlock) % kTarBlock);
    links_.remember(entry.status, entry.name);
  }

  void put(const char* data, std::size_t size) {
    gzip_.write(data, size);
    offset_ += size;
  }

  void write_zeros(std::uint64_t count) {
    static const char kZeros[kTarBlock] = {};
    while (count > 0) {
      const std::size_t size = count < kTarBlock ? static_cast<std::size_t>(count) : kTarBlock;
      put(kZeros, size);
      count -= size;
    }
  }

  GzipStream& gzip_;
  StopCheck& stop_;
  ProgressLine* progress_;
  std::vector<char> buffer_;
  std::string header_;
  AccountNames accounts_;
  HardLinks links_;
  std::uint64_t offset_ = 0;
};

// The name gzip records for the archive: its file name without ".gz".
std::string stored_name(const std::string& archive_path) {
  std::string name = archive_path.substr(archive_path.rfind('/') + 1);
  if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0) {
    name.resize(name.size() - 3);
  }
  return name;
}

}  // namespace

Descriptor write_archive(const ArchiveJob& job, StopCheck& stop) {
  // The archive's path lies in a shared folder such as /tmp: whatever
  // another user put there is neither written through nor into, and what
  // another run holds there stays.
  Descriptor archive(create_private_file(job.archive_path.c_str()));
  if (!archive) {
    throw FileError(errno, job.archive_path);
  }
  struct stat archive_status {};
  if (fstat(archive.get(), &archive_status) != 0) {
    throw FileError(errno, job.archive_path);
  }
  WalkRules rules;
  rules.excluded = job.excluded;
  rules.skip_file = true;  // never the archive itself, should it lie in the folder
  rules.skip_device = archive_status.st_dev;
  rules.skip_inode = archive_status.st_ino;

  std::optional<ProgressLine> progress;
  if (job.show_progress) {
    Tally tally(stop);
    walk_folder(job.folder_path, job.top_name, rules, tally);
    progress.emplace(STDERR_FILENO, tally.files(), tally.bytes());
  }
  // Written through a copy of the descriptor, closed at the end to report
  // what a close reports; the descriptor itself, and with it the file's
  // lock, goes to the caller.
  Descriptor written(fcntl(archive.get(), F_DUPFD_CLOEXEC, 0));
  if (!written) {
    throw FileError(errno, job.archive_path);
  }
  {
    GzipStream gzip(written.get(), job.archive_path, stored_name(job.archive_path),
                    kCompressionLevel, GzipStream::default_workers());
    TarStream tar(gzip, stop, progress ? &*progress : nullptr);
    walk_folder(job.folder_path, job.top_name, rules, tar);
    tar.end();
    gzip.finish();
  }
  if (::close(written.release()) != 0) {
    throw FileError(errno, job.archive_path);
  }
  return archive;
}

}  // namespace morvath::relquin
