/*
 * Collects the caller's bytes in a ring of chunks that worker threads deflate, and writes the
 * results in order from the calling thread. Three running counts drive the ring: a chunk is
 * submitted, taken by a worker, then written, and its slot is reused only after that last step.
 * The mutex guards the counts and the done flags, while a chunk's buffers pass from one thread to
 * the other with them. The calls must run write() any number of times, then finish() once; the
 * destructor stops the workers but writes nothing.
 */
#include "relquin/archive/gzip_stream.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <stdexcept>

#include "relquin/archive/archive_error.hpp"

namespace morvath::relquin {

namespace {

constexpr std::size_t kChunkSize = std::size_t{1} << 20;
constexpr std::size_t kWindow = std::size_t{1} << 15;  // deflate's reach back
constexpr unsigned kMaxWorkers = 8;

void put_le32(unsigned char* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<unsigned char>(value >> (8 * i));
  }
}

}  // namespace

// One slot of the ring. The calling thread fills the input and dictionary before submitting, the
// worker fills the output fields, and done hands the slot back.
struct GzipStream::Chunk {
  std::vector<unsigned char> input;
  std::vector<unsigned char> dictionary;
  std::vector<unsigned char> output;
  std::size_t output_size = 0;
  uLong crc = 0;
  bool last = false;
  bool done = false;
  bool failed = false;
};

// The affinity mask, where it can be read, replaces the hardware count, so a process confined to 2
// of 64 processors starts 2 workers.
unsigned GzipStream::default_workers() {
  cpu_set_t cpus;
  unsigned count = std::thread::hardware_concurrency();
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    count = static_cast<unsigned>(CPU_COUNT(&cpus));
  }
  return std::clamp(count, 1U, kMaxWorkers);
}

// The ring has two slots for each worker, so there can be chunks waiting while others are
// deflated. The header goes out before a thread exists.
GzipStream::GzipStream(int fd, std::string path, const std::string& stored_name, int level,
                       unsigned workers)
    : fd_(fd), path_(std::move(path)), slots_(std::size_t{2} * std::max(workers, 1U)) {
  // Header: magic, deflate, the FNAME flag when a plain name is recorded,
  // the time, no extra flags, operating system unknown (as the host writes).
  const bool with_name =
      !stored_name.empty() && std::all_of(stored_name.begin(), stored_name.end(), [](char c) {
        // Both tests are needed as char may be signed or not: the first rejects zero, which would
        // end the name early, and the second rejects bytes from 0x80 up.
        return c > 0 && static_cast<unsigned char>(c) < 0x80;
      });
  unsigned char header[10] = {0x1f, 0x8b, 8, static_cast<unsigned char>(with_name ? 8 : 0)};
  put_le32(header + 4, static_cast<std::uint32_t>(std::time(nullptr)));
  header[8] = 0;
  header[9] = 255;
  write_all(header, sizeof header);
  if (with_name) {
    write_all(reinterpret_cast<const unsigned char*>(stored_name.c_str()), stored_name.size() + 1);
  }

  slots_[0].input.reserve(kChunkSize);
  deflaters_.resize(std::max(workers, 1U));
  for (std::size_t i = 0; i < deflaters_.size(); ++i) {
    z_stream& deflater = deflaters_[i];
    std::memset(&deflater, 0, sizeof deflater);
    // Raw deflate: the gzip framing is written here, once for all chunks.
    if (deflateInit2(&deflater, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      // Only the streams already initialised are kept, as stop_workers() calls deflateEnd on each
      // one left. Shrinking does not move them, which matters because zlib's state points back to
      // its z_stream.
      deflaters_.resize(i);
      stop_workers();
      throw std::bad_alloc();
    }
  }
  // Must exceed the deflated size of a full chunk with its flush marker, since work() counts a
  // completely filled buffer as a failure.
  output_bound_ = deflateBound(deflaters_.data(), kChunkSize) + 16;
  try {
    for (std::size_t i = 0; i < deflaters_.size(); ++i) {
      threads_.emplace_back(&GzipStream::work, this, i);
    }
  } catch (...) {
    stop_workers();
    throw;
  }
}

GzipStream::~GzipStream() { stop_workers(); }

// Joins the threads before ending the streams they use. Chunks not yet taken are dropped. The
// constructor calls it too, because no destructor runs for an object whose constructor threw.
void GzipStream::stop_workers() noexcept {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads_) {
    thread.join();
  }
  threads_.clear();
  for (z_stream& deflater : deflaters_) {
    deflateEnd(&deflater);
  }
  deflaters_.clear();
}

GzipStream::Chunk& GzipStream::slot(std::uint64_t sequence) {
  return slots_[static_cast<std::size_t>(sequence % slots_.size())];
}

// Appends to the slot at submitted_, which no worker touches until submit() raises that count.
// Writing 2.5 MiB to an empty stream submits two chunks and leaves 512 KiB waiting.
void GzipStream::write(const char* data, std::size_t size) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  while (size > 0) {
    std::vector<unsigned char>& input = slot(submitted_).input;
    const std::size_t room = kChunkSize - input.size();
    const std::size_t count = std::min(room, size);
    input.insert(input.end(), bytes, bytes + count);
    bytes += count;
    size -= count;
    if (input.size() == kChunkSize) {
      submit(false);
    }
  }
}

void GzipStream::submit(bool last) {
  Chunk& chunk = slot(submitted_);
  // Allocated here, where a failure can be reported: a worker thread that
  // threw would end the process.
  if (chunk.output.size() < output_bound_) {
    chunk.output.resize(output_bound_);
  }
  std::unique_lock<std::mutex> lock(mutex_);
  chunk.last = last;
  chunk.done = false;
  // Raising the count under the lock hands the chunk over; from here its input may only be read.
  ++submitted_;
  work_ready_.notify_one();
  if (last) {
    return;
  }
  // The next slot is free once the chunk last held in it has been written.
  while (submitted_ - written_ >= slots_.size()) {
    write_done_chunk(lock);
  }
  Chunk& next = slot(submitted_);
  // The worker may be reading the same input now, which is harmless as neither side changes it.
  // There are at least two slots, so chunk and next are never the same.
  const std::size_t keep = std::min(chunk.input.size(), kWindow);
  next.dictionary.assign(chunk.input.end() - static_cast<std::ptrdiff_t>(keep), chunk.input.end());
  next.input.clear();
  next.input.reserve(kChunkSize);
}

// Waits for the oldest chunk in flight and writes it; the lock is released
// while writing, so the workers go on meanwhile.
void GzipStream::write_done_chunk(std::unique_lock<std::mutex>& lock) {
  Chunk& chunk = slot(written_);
  chunk_done_.wait(lock, [&] { return chunk.done; });
  if (chunk.failed) {
    throw std::runtime_error("deflate failed");
  }
  lock.unlock();
  write_all(chunk.output.data(), chunk.output_size);
  crc_ = crc32_combine(crc_, chunk.crc, static_cast<z_off_t>(chunk.input.size()));
  total_size_ += chunk.input.size();
  lock.lock();
  // Raised last, because it frees the slot, and the output and input size are needed until then.
  ++written_;
}

// The last chunk is submitted even when empty, as it is after exactly 1 MiB of data: it carries
// the block that ends the deflate stream.
void GzipStream::finish() {
  submit(true);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    while (written_ < submitted_) {
      write_done_chunk(lock);
    }
  }
  unsigned char trailer[8];
  put_le32(trailer, static_cast<std::uint32_t>(crc_));
  // The format keeps the length modulo 2^32, so 5 GiB of data is recorded as 1 GiB.
  put_le32(trailer + 4, static_cast<std::uint32_t>(total_size_));
  write_all(trailer, sizeof trailer);
}

void GzipStream::write_all(const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t count = ::write(fd_, data, size);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw FileError(errno, path_);
    }
    data += count;
    size -= static_cast<std::size_t>(count);
  }
}

void GzipStream::work(std::size_t worker) {
  z_stream& deflater = deflaters_[worker];
  while (true) {
    Chunk* chunk = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_ready_.wait(lock, [&] { return stopping_ || taken_ < submitted_; });
      if (stopping_) {
        return;
      }
      // Taking the number under the lock gives each chunk to one worker, in order of submission,
      // though they may finish in another order.
      chunk = &slot(taken_++);
    }
    bool ok = deflateReset(&deflater) == Z_OK;
    if (ok && !chunk->dictionary.empty()) {
      ok = deflateSetDictionary(&deflater, chunk->dictionary.data(),
                                static_cast<uInt>(chunk->dictionary.size())) == Z_OK;
    }
    deflater.next_in = chunk->input.data();
    deflater.avail_in = static_cast<uInt>(chunk->input.size());
    deflater.next_out = chunk->output.data();
    deflater.avail_out = static_cast<uInt>(chunk->output.size());
    const int flush = chunk->last ? Z_FINISH : Z_SYNC_FLUSH;
    const int status = ok ? deflate(&deflater, flush) : Z_STREAM_ERROR;
    // A flush is complete only if room is left in the output; a full buffer could mean that bytes
    // are still pending in zlib.
    ok = deflater.avail_in == 0 && (chunk->last ? status == Z_STREAM_END : status == Z_OK) &&
         deflater.avail_out > 0;
    chunk->output_size = chunk->output.size() - deflater.avail_out;
    // Covers the input alone, without the dictionary, whose bytes were already counted in the
    // chunk before.
    chunk->crc = crc32(0L, chunk->input.data(), static_cast<uInt>(chunk->input.size()));
    {
      std::lock_guard<std::mutex> guard(mutex_);
      chunk->failed = !ok;
      chunk->done = true;
    }
    chunk_done_.notify_all();
  }
}

}  // namespace morvath::relquin
