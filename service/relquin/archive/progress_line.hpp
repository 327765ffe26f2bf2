// One self-updating line on a terminal while an archive is written: members
// and bytes done of the total and the rate. Redrawn at most ten times a
// second and cleared when the object goes away, however the writing ended.
#pragma once

#include <chrono>
#include <cstdint>

namespace morvath::relquin {

class ProgressLine {
 public:
  ProgressLine(int fd, std::uint64_t total_files, std::uint64_t total_bytes);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ProgressLine(ProgressLine&&) = delete;
  ProgressLine& operator=(ProgressLine&&) = delete;
  ~ProgressLine();

  void add_file() noexcept;
  void add_bytes(std::uint64_t bytes) noexcept;

 private:
  void maybe_draw() noexcept;
  void put(const char* text, std::size_t size) const noexcept;

  using Clock = std::chrono::steady_clock;
  int fd_;
  std::uint64_t total_files_;
  std::uint64_t total_bytes_;
  std::uint64_t files_ = 0;
  std::uint64_t bytes_ = 0;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_draw_{};
  bool drawn_ = false;
};

}  // namespace morvath::relquin
