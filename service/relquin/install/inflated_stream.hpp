// The inflated bytes of a gzip archive (archive/inflate_pipeline.hpp) as
// the host sees them: a file object with read, seek and tell that the
// host's tarfile reads headers through, and a native copy of a member's
// data straight from the pipeline's ring into the member's file.
//
// A fault of the stream raises what the host's gzip reader raises at the
// same place: gzip.BadGzipFile for a stream that is not gzip, names another
// method, or has a wrong check value or length; EOFError for one cut short;
// zlib.error (MemoryError) for damaged data; OSError for a failed read.
// Only forward seeks are possible (tarfile reads its members in order).
// While it waits for bytes the interpreter is released, and signals are
// checked on the caller's thread, so an interrupt stops the unpacking.
#pragma once

#include <cstdint>
#include <memory>

#include "common/object.hpp"
#include "relquin/archive/inflate_pipeline.hpp"

namespace morvath::relquin {

class InflatedStream {
 public:
  explicit InflatedStream(int fd) : pipeline_(fd) {}

  // 0 with *piece holding bytes, the end or a fault; -1 with the error set
  // (an interrupt).
  int pull(InflatePipeline::Piece* piece);
  // Up to `size` bytes (fewer only at the end); -1 with the error set.
  int read(char* out, std::size_t size, std::size_t* got);
  // Passes over `size` bytes; -1 with the error set (also at the end).
  int skip(std::uint64_t size);
  // Writes the next `size` bytes to `fd`, each piece only while the file
  // system keeps its free-space reserve; `name` names the member in
  // errors, and `module`'s tarfile gives the error of a member cut short.
  // -1 with the error set.
  int copy_to(Handle module, int fd, std::uint64_t size, Handle name);
  // 1 when a byte other than zero comes before the end, 0 when none does,
  // -1 with the error set.
  int rest_holds_data(std::uint64_t size);

  [[nodiscard]] std::uint64_t position() const noexcept { return position_; }
  // Stops the pipeline's threads; further reads raise ValueError.
  void close() noexcept;

 private:
  InflatePipeline pipeline_;
  std::uint64_t position_ = 0;
  bool closed_ = false;
};

// A file object over a new stream of `fd` (kept open by the caller until
// the stream is closed); *stream points to the stream it owns.
Object inflated_file(int fd, InflatedStream** stream);

}  // namespace morvath::relquin
