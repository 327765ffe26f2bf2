// A gzip file written by several threads at once.
//
// The data is cut into chunks of a fixed size. Worker threads deflate the
// chunks side by side, each primed with the last 32 KiB of the chunk before
// it, so matches reach across the cut as in one serial stream; every chunk
// but the last ends on a byte boundary (a sync flush), so the pieces, written
// in order, form one ordinary deflate stream of a single gzip member whose
// CRC is combined from the chunks' CRCs. Memory is bounded by the number of
// chunks in flight, whatever the length of the data.
#pragma once

#include <zlib.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace morvath::relquin {

class GzipStream {
 public:
  // Writes the gzip header to `fd` (an open file; not closed here) and
  // starts `workers` threads. `path` names the file in errors; `stored_name`
  // is the original file name recorded in the header.
  GzipStream(int fd, std::string path, const std::string& stored_name, int level, unsigned workers);
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;
  GzipStream(GzipStream&&) = delete;
  GzipStream& operator=(GzipStream&&) = delete;
  ~GzipStream();

  void write(const char* data, std::size_t size);
  // Compresses what is left and writes the trailer. Throws FileError.
  void finish();

  // Worker threads worth starting on this machine.
  static unsigned default_workers();

 private:
  struct Chunk;

  Chunk& slot(std::uint64_t sequence);
  void submit(bool last);
  void write_done_chunk(std::unique_lock<std::mutex>& lock);
  void write_all(const unsigned char* data, std::size_t size);
  void work(std::size_t worker);
  void stop_workers() noexcept;

  int fd_;
  std::string path_;
  std::vector<Chunk> slots_;
  std::vector<z_stream> deflaters_;
  std::vector<std::thread> threads_;
  std::size_t output_bound_ = 0;  // room a chunk's deflated bytes may need

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable chunk_done_;
  std::uint64_t submitted_ = 0;  // chunks handed to the workers
  std::uint64_t taken_ = 0;      // chunks a worker has started on
  std::uint64_t written_ = 0;    // chunks written to the file
  bool stopping_ = false;

  uLong crc_ = 0;
  std::uint64_t total_size_ = 0;
};

}  // namespace morvath::relquin
