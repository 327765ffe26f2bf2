/*
 * Turns a gzip file into checked pieces of plain data with two threads and a ring of slots. The
 * first thread reads the descriptor, parses each member's header and inflates into slots; the
 * second runs the CRC and length over the slots in order; the caller takes the data with next()
 * and consume(). The filled, checked and consumed counts, guarded by the mutex, say which stage
 * owns a slot, and the first stage waits when the ring is full. The end and any fault travel in a
 * slot as well, so the caller receives the data before them first.
 */
#include "relquin/archive/inflate_pipeline.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace morvath::relquin {

namespace {

constexpr std::size_t kInputBytes = std::size_t{128} << 10;
constexpr unsigned char kMagic0 = 0x1f;
constexpr unsigned char kMagic1 = 0x8b;
constexpr unsigned char kDeflate = 8;
constexpr unsigned kHeaderCrc = 2;
constexpr unsigned kExtra = 4;
constexpr unsigned kName = 8;
constexpr unsigned kComment = 16;
constexpr std::size_t kFixedHeader = 8;  // after the magic: method .. OS
constexpr std::size_t kTrailer = 8;
constexpr int kPollSlice = 50;  // milliseconds

// Builds the value from the last byte down: for the bytes 0x10 0x02 it holds 0x02 first, then
// 0x0210, which is 528.
std::uint32_t little_endian(const unsigned char* bytes, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t index = count; index > 0; --index) {
    value = (value << 8U) | bytes[index - 1];
  }
  return value;
}

StreamFault fault_of(StreamFault::Kind kind) {
  StreamFault fault;
  fault.kind = kind;
  return fault;
}

}  // namespace

// The file's bytes through one buffer, read as they are asked for.
class InflatePipeline::Source {
 public:
  // The flag is borrowed from the pipeline and is atomic because it is read here without the
  // mutex.
  Source(int fd, const std::atomic<bool>* halted)
      : fd_(fd), halted_(halted), buffer_(kInputBytes) {}

  // Bytes at hand, reading more when none are: false at the end of the
  // file or on an error (then error() is its errno).
  bool fill() {
    if (position_ < size_) {
      return true;
    }
    position_ = size_ = 0;
    while (true) {
      // A pipe or a stalled file system may hold a read back for long: the
      // wait is cut into slices so that stopping never waits on it.
      pollfd ready{fd_, POLLIN, 0};
      const int polled = ::poll(&ready, 1, kPollSlice);
      // Looked at after every wait and before the read, so a stop is noticed even when data is
      // ready. A failed poll other than an interrupted one goes on to the read, which reports the
      // error.
      if (halted_->load()) {
        error_ = ECANCELED;
        return false;
      }
      if (polled == 0 || (polled < 0 && errno == EINTR)) {
        continue;
      }
      const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got < 0) {
        error_ = errno;
        return false;
      }
      // At the end of the file this leaves nothing at hand and error() at 0, which is how callers
      // tell the end from a failure.
      size_ = static_cast<std::size_t>(got);
      return got > 0;
    }
  }
  [[nodiscard]] unsigned char* data() { return buffer_.data() + position_; }
  [[nodiscard]] std::size_t available() const { return size_ - position_; }
  void take(std::size_t count) { position_ += count; }
  // Gives back the byte just taken (it is still in the buffer).
  void untake() { --position_; }
  [[nodiscard]] int error() const { return error_; }

  // Up to `count` bytes into `out`; how many there were.
  std::size_t read(unsigned char* out, std::size_t count) {
    // A short count means the end of the file or an error, never just a short read, since fill()
    // is asked again until the count is met.
    std::size_t done = 0;
    while (done < count && fill()) {
      const std::size_t step = std::min(count - done, available());
      std::copy_n(data(), step, out + done);
      take(step);
      done += step;
    }
    return done;
  }
  // Passes over `count` bytes; false when the file ends first.
  bool skip(std::size_t count) {
    while (count > 0 && fill()) {
      const std::size_t step = std::min(count, available());
      take(step);
      count -= step;
    }
    return count == 0;
  }
  // Passes over bytes up to and with the next zero byte, or to the end.
  void skip_text() {
    while (fill()) {
      const unsigned char* start = data();
      // The text may run over several buffers; each one without a zero byte is dropped whole and
      // the search goes on in the next.
      const unsigned char* stop = std::find(start, start + available(), 0);
      if (stop != start + available()) {
        take(static_cast<std::size_t>(stop - start) + 1);
        return;
      }
      take(available());
    }
  }

 private:
  int fd_;
  const std::atomic<bool>* halted_;
  std::vector<unsigned char> buffer_;
  std::size_t position_ = 0;
  std::size_t size_ = 0;
  int error_ = 0;
};

// The buffers get their full size once and keep it; the slot's size field tells how many of the
// bytes are valid.
std::vector<InflatePipeline::Slot> InflatePipeline::empty_slots(std::size_t count,
                                                                std::size_t bytes) {
  std::vector<Slot> slots(count);
  for (Slot& slot : slots) {
    slot.data.resize(bytes);
  }
  return slots;
}

// A failed inflateInit2 does not throw here: the first thread reports it as a fault through the
// ring. The threads start last, when the slots and the inflater they use exist.
InflatePipeline::InflatePipeline(int fd, std::size_t slot_bytes, std::size_t slots)
    : fd_(fd),
      slot_bytes_(slot_bytes),
      slots_(empty_slots(slots, slot_bytes)),
      // after the slots, whose allocation may throw: nothing to end then
      inflater_ready_(inflateInit2(&inflater_, -MAX_WBITS) == Z_OK) {
  try {
    inflater_thread_ = std::thread([this] { inflate_all(); });
    checker_thread_ = std::thread([this] { check_all(); });
  } catch (...) {
    // If the second thread cannot start, the first is already running and must be joined before
    // the inflater is ended; the destructor will not do it for a half-built object.
    stop();
    if (inflater_ready_) {
      inflateEnd(&inflater_);
    }
    throw;
  }
}

InflatePipeline::~InflatePipeline() {
  stop();
  if (inflater_ready_) {
    inflateEnd(&inflater_);
  }
}

// Sets both flags under the mutex so that a thread about to wait cannot miss the wake-up. The
// joinable test lets it run when a thread never started.
void InflatePipeline::stop() noexcept {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    halted_ = true;
  }
  room_.notify_all();
  filled_.notify_all();
  for (std::thread* thread : {&inflater_thread_, &checker_thread_}) {
    if (thread->joinable()) {
      thread->join();
    }
  }
}

InflatePipeline::Slot* InflatePipeline::slot_to_fill() {
  std::unique_lock<std::mutex> lock(mutex_);
  // With 4 slots and 1 consumed, the fifth slot may be filled (number 4, in place 0), but the
  // sixth waits until another is consumed.
  room_.wait(lock, [this] { return stopping_ || filled_count_ < consumed_count_ + slots_.size(); });
  if (stopping_) {
    return nullptr;
  }
  Slot& slot = slots_[filled_count_ % slots_.size()];
  // Until publish() is called, repeated calls return the same slot with its bytes kept, so several
  // inflate() calls can add to it. Only the first call clears the old contents.
  if (fresh_) {
    slot.size = 0;
    slot.trailer = slot.end = false;
    slot.fault = StreamFault();
    fresh_ = false;
  }
  return &slot;
}

// The slot is written without the lock; raising the count under it is what makes the contents
// visible to the checker. The filling thread must not touch the slot afterwards.
void InflatePipeline::publish() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++filled_count_;
    fresh_ = true;
  }
  filled_.notify_one();
}

// Marks the slot being filled, keeping the bytes already in it, so what was inflated before the
// fault still reaches the caller. A fault of kind kNone stands for the clean end. When stopping,
// the report is dropped.
void InflatePipeline::finish_with(StreamFault fault) {
  Slot* slot = slot_to_fill();
  if (slot == nullptr) {
    return;
  }
  slot->end = fault.kind == StreamFault::Kind::kNone;
  slot->fault = fault;
  publish();
}

// The loop ends when read_header() finds the clean end or when either step returns false. In both
// cases the result has already been put in the ring, unless the pipeline is stopping.
void InflatePipeline::inflate_all() noexcept {
  if (!inflater_ready_) {
    finish_with(fault_of(StreamFault::Kind::kNoMemory));
    return;
  }
  Source source(fd_, &halted_);
  bool more = true;
  // Members follow one another as long as each ends cleanly.
  while (more && read_header(&source, &more) && (!more || inflate_member(&source))) {
  }
}

// Reads a member's header, or finds the clean end (*more false): no byte
// at all where a member could begin. False when the stream ended with a
// fault.
bool InflatePipeline::read_header(Source* source, bool* more) {
  std::array<unsigned char, kFixedHeader> fixed{};
  StreamFault fault;
  // Read straight into the fault, so that a report of a wrong start can show the bytes found. A
  // single byte counts as not gzip, no byte at all as the end.
  fault.found_size = source->read(fault.found.data(), fault.found.size());
  if (fault.found_size == 0 && source->error() == 0) {
    *more = false;
    finish_with(StreamFault());
    return true;
  }
  if (source->error() == 0 &&
      (fault.found_size < 2 || fault.found[0] != kMagic0 || fault.found[1] != kMagic1)) {
    fault.kind = StreamFault::Kind::kNotGzip;
  } else if (source->error() == 0 && source->read(fixed.data(), fixed.size()) < fixed.size()) {
    fault.kind = StreamFault::Kind::kTruncated;
  } else if (source->error() == 0 && fixed[0] != kDeflate) {
    fault.kind = StreamFault::Kind::kUnknownMethod;
  } else if (source->error() == 0) {
    // The optional parts must be passed in this order, as the format stores them: extra field with
    // its two-byte length, name, comment, header CRC. A name cut off by the end of the file is
    // noticed later, when inflate_member() finds no data.
    const unsigned flags = fixed[1];
    std::array<unsigned char, 2> extra{};
    const bool whole =
        ((flags & kExtra) == 0 || (source->read(extra.data(), extra.size()) == extra.size() &&
                                   source->skip(little_endian(extra.data(), extra.size()))));
    if (whole && (flags & kName) != 0) {
      source->skip_text();
    }
    if (whole && (flags & kComment) != 0) {
      source->skip_text();
    }
    if (whole && ((flags & kHeaderCrc) == 0 || source->skip(2))) {
      *more = true;
      return true;
    }
    fault.kind = StreamFault::Kind::kTruncated;
  }
  // A read error overrides whatever the short read looked like above, since a failed read also
  // yields too few bytes.
  if (source->error() != 0) {
    fault = fault_of(StreamFault::Kind::kRead);
    fault.code = source->error();
  }
  finish_with(fault);
  return false;
}

// Inflates one member into the ring and checks that its trailer is there;
// false when the stream ended with a fault (or the pipeline stops).
bool InflatePipeline::inflate_member(Source* source) {
  // The same inflater serves every member; a reset drops the state of the last one.
  if (inflateReset(&inflater_) != Z_OK) {
    finish_with(fault_of(StreamFault::Kind::kNoMemory));
    return false;
  }
  while (true) {
    Slot* slot = slot_to_fill();
    if (slot == nullptr) {
      return false;
    }
    // A full slot is published only on the next pass. If the stream ends just as the slot fills,
    // the trailer can still be attached to it.
    if (slot->size == slot_bytes_) {
      publish();
      continue;
    }
    if (!source->fill()) {
      StreamFault fault =
          fault_of(source->error() != 0 ? StreamFault::Kind::kRead : StreamFault::Kind::kTruncated);
      fault.code = source->error();
      finish_with(fault);
      return false;
    }
    inflater_.next_in = source->data();
    inflater_.avail_in = static_cast<uInt>(source->available());
    inflater_.next_out = slot->data.data() + slot->size;
    inflater_.avail_out = static_cast<uInt>(slot_bytes_ - slot->size);
    const int status = inflate(&inflater_, Z_NO_FLUSH);
    // Takes just what inflate() used. Bytes after the end of the deflate data stay in the source,
    // so the trailer is read from the right place.
    source->take(source->available() - inflater_.avail_in);
    // avail_out began as the room left after earlier calls, so this is the total in the slot and
    // not the bytes of this call alone.
    slot->size = slot_bytes_ - inflater_.avail_out;
    if (status == Z_STREAM_END) {
      break;
    }
    // Z_BUF_ERROR means only that this call could make no progress, so the loop goes on with more
    // input or a new slot.
    if (status != Z_OK && status != Z_BUF_ERROR) {
      StreamFault fault = fault_of(status == Z_MEM_ERROR ? StreamFault::Kind::kNoMemory
                                                         : StreamFault::Kind::kInflate);
      fault.code = status;
      fault.message = inflater_.msg;
      finish_with(fault);
      return false;
    }
  }
  std::array<unsigned char, kTrailer> trailer{};
  if (source->read(trailer.data(), trailer.size()) < trailer.size()) {
    StreamFault fault =
        fault_of(source->error() != 0 ? StreamFault::Kind::kRead : StreamFault::Kind::kTruncated);
    fault.code = source->error();
    finish_with(fault);
    return false;
  }
  Slot* slot = slot_to_fill();
  if (slot == nullptr) {
    return false;
  }
  slot->trailer = true;
  slot->trailer_crc = little_endian(trailer.data(), 4);
  slot->trailer_length = little_endian(trailer.data() + 4, 4);
  // Published even when not full, so a slot never holds bytes of two members and the checker can
  // restart its sums between slots.
  publish();
  // Zero bytes may pad the file after a member.
  unsigned char byte = 0;
  while (source->read(&byte, 1) == 1) {
    if (byte != 0) {
      // The byte is the first of the next header. After ten zeros and 0x1f, read_header() starts
      // at the 0x1f.
      source->untake();
      return true;
    }
  }
  if (source->error() != 0) {
    StreamFault fault = fault_of(StreamFault::Kind::kRead);
    fault.code = source->error();
    finish_with(fault);
    return false;
  }
  return true;  // the next header finds the end
}

// Reads each slot outside the lock: between the filled and the checked count it belongs to this
// thread. The sums run on from slot to slot until one carries a trailer.
void InflatePipeline::check_all() noexcept {
  uLong crc = crc32(0, nullptr, 0);
  std::uint64_t length = 0;
  while (true) {
    Slot* slot = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      filled_.wait(lock, [this] { return stopping_ || checked_count_ < filled_count_; });
      if (stopping_) {
        return;
      }
      slot = &slots_[checked_count_ % slots_.size()];
    }
    crc = crc32(crc, slot->data.data(), static_cast<uInt>(slot->size));
    length += slot->size;
    if (slot->trailer) {
      if (slot->trailer_crc != static_cast<std::uint32_t>(crc)) {
        slot->fault = fault_of(StreamFault::Kind::kCheckValue);
        slot->fault.stored = slot->trailer_crc;
        slot->fault.computed = static_cast<std::uint32_t>(crc);
      } else if (slot->trailer_length != static_cast<std::uint32_t>(length)) {
        slot->fault = fault_of(StreamFault::Kind::kLength);
      }
      crc = crc32(0, nullptr, 0);
      length = 0;
    }
    // Worked out before the count is raised, because after that the caller may release the slot
    // and the first thread may clear it.
    const bool last = slot->end || slot->fault.kind != StreamFault::Kind::kNone;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ++checked_count_;
    }
    checked_.notify_one();
    if (last) {
      // Nothing after a fault is checked. next() never passes the faulted slot, so the first
      // thread may fill the rest of the ring and then waits for stop().
      return;
    }
  }
}

// False means that nothing came within the wait. A piece points into its slot, which is released
// only by a later call here, once all its bytes are consumed. Data may be handed out before its
// member's trailer is compared, so a mismatch follows as a fault.
bool InflatePipeline::next(Piece* piece, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    if (!checked_.wait_for(lock, wait, [this] { return consumed_count_ < checked_count_; })) {
      return false;
    }
    const Slot& slot = slots_[consumed_count_ % slots_.size()];
    *piece = Piece();
    // If a slot holds 100 bytes and 60 were consumed, the next piece is the remaining 40.
    if (taken_ < slot.size) {
      piece->data = slot.data.data() + taken_;
      piece->size = slot.size - taken_;
      return true;
    }
    // The slot is not released, so further calls return the same fault; the end below repeats in
    // the same way.
    if (slot.fault.kind != StreamFault::Kind::kNone) {
      piece->fault = &slot.fault;
      return true;
    }
    if (slot.end) {
      piece->end = true;
      return true;
    }
    ++consumed_count_;
    taken_ = 0;
    room_.notify_one();
  }
}

// Only moves the mark within the current slot. The mark is not guarded by the mutex, so next() and
// consume() belong on one thread.
void InflatePipeline::consume(std::size_t size) { taken_ += size; }

}  // namespace morvath::relquin
