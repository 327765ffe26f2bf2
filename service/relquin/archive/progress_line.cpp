/*
 * Draws the progress line from running counts of files and bytes. The constructor draws at once;
 * after that each addition updates its count and may redraw, so without additions the line stands
 * still. drawn_ lets the first drawing past the interval and tells the destructor that there is a
 * line to clear.
 */
#include "relquin/archive/progress_line.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace morvath::relquin {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr double kMegabyte = 1e6;

}  // namespace

ProgressLine::ProgressLine(int fd, std::uint64_t total_files, std::uint64_t total_bytes)
    : fd_(fd), total_files_(total_files), total_bytes_(total_bytes) {
  maybe_draw();
}

ProgressLine::~ProgressLine() {
  if (drawn_) {
    static const char kClear[] = "\r\033[K";
    put(kClear, sizeof kClear - 1);
  }
}

void ProgressLine::add_file() noexcept {
  ++files_;
  maybe_draw();
}

void ProgressLine::add_bytes(std::uint64_t bytes) noexcept {
  bytes_ += bytes;
  maybe_draw();
}

void ProgressLine::maybe_draw() noexcept {
  const Clock::time_point now = Clock::now();
  // An update that comes too soon is only counted; the next drawing shows it.
  if (drawn_ && now - last_draw_ < kRedrawInterval) {
    return;
  }
  last_draw_ = now;
  drawn_ = true;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // The rate is the average since the object was made, and 0 while no time has passed.
  const double rate = seconds > 0 ? static_cast<double>(bytes_) / kMegabyte / seconds : 0.0;
  char line[160];
  // The carriage return overwrites the line in place, and the closing escape erases what a longer
  // earlier text left behind.
  const int size = std::snprintf(
      line, sizeof line, "\rPacking: %llu/%llu files, %.1f/%.1f MB, %.1f MB/s\033[K",
      static_cast<unsigned long long>(files_), static_cast<unsigned long long>(total_files_),
      static_cast<double>(bytes_) / kMegabyte, static_cast<double>(total_bytes_) / kMegabyte, rate);
  if (size > 0) {
    // snprintf returns the full length even when it had to cut the text, so the size is capped at
    // the 159 characters that fit before the null.
    put(line, static_cast<std::size_t>(size) < sizeof line ? static_cast<std::size_t>(size)
                                                           : sizeof line - 1);
  }
}

// Best effort: a terminal that cannot be written to loses its progress line,
// never the archive.
void ProgressLine::put(const char* text, std::size_t size) const noexcept {
  while (size > 0) {
    const ssize_t count = ::write(fd_, text, size);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      return;
    }
    text += count;
    size -= static_cast<std::size_t>(count);
  }
}

}  // namespace morvath::relquin
