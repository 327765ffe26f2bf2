// A gzip file read as one stream of its inflated bytes, by two threads of
// its own while the caller takes the bytes.
//
// One thread reads the file and inflates it, member after member as the
// host's gzip reader does (zero bytes between members skipped), into a ring
// of fixed slots; a second computes each member's check value and length
// over the slots in order and compares them with the member's trailer; the
// caller takes the slots once checked. So inflating, checking and whatever
// the caller does with the bytes run side by side, and memory is the ring's,
// whatever the archive's size. A fault (damaged header or data, a wrong
// check value, the file cut short, a failed read) is held at the place in
// the stream where it was found: the caller gets every byte before it, then
// the fault, exactly where the host's reader would have stopped. The
// threads are stopped and joined by stop() or the destructor; they touch
// nothing but the file descriptor and the ring.
#pragma once

#include <zlib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace morvath::relquin {

// Why the stream ended early, with what the host's message needs.
struct StreamFault {
  enum class Kind {
    kNone,
    kNotGzip,        // `found`: the (up to two) bytes there instead of the magic
    kUnknownMethod,  // a compression method other than deflate
    kTruncated,      // the file ends inside a member
    kCheckValue,     // `stored` (the trailer's) != `computed`
    kLength,         // the trailer's length differs from the bytes inflated
    kInflate,        // zlib's `code` and `message` (a constant of zlib's, maybe null)
    kNoMemory,       // zlib could not allocate
    kRead,           // reading the file failed with errno `code`
  };
  Kind kind = Kind::kNone;
  int code = 0;
  const char* message = nullptr;
  std::array<unsigned char, 2> found{};
  std::size_t found_size = 0;
  std::uint32_t stored = 0;
  std::uint32_t computed = 0;
};

class InflatePipeline {
 public:
  // What next() found: bytes to take, the clean end, or a fault.
  struct Piece {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    bool end = false;
    const StreamFault* fault = nullptr;
  };

  // Reads `fd` (not closed here) from its current offset.
  explicit InflatePipeline(int fd, std::size_t slot_bytes = kSlotBytes, std::size_t slots = kSlots);
  InflatePipeline(const InflatePipeline&) = delete;
  InflatePipeline& operator=(const InflatePipeline&) = delete;
  InflatePipeline(InflatePipeline&&) = delete;
  InflatePipeline& operator=(InflatePipeline&&) = delete;
  ~InflatePipeline();

  // Waits at most `wait` for the next bytes; false when the time ran out.
  // A piece of bytes stays until consume() takes (some of) them.
  bool next(Piece* piece, std::chrono::milliseconds wait);
  // Takes `size` bytes of the piece next() gave.
  void consume(std::size_t size);
  // Stops both threads and waits for them; idempotent.
  void stop() noexcept;

  // The bytes the ring holds at most, whatever the file's size.
  [[nodiscard]] std::size_t ring_bytes() const noexcept { return slot_bytes_ * slots_.size(); }

  static constexpr std::size_t kSlotBytes = std::size_t{256} << 10;
  static constexpr std::size_t kSlots = 16;

 private:
  struct Slot {
    std::vector<unsigned char> data;
    std::size_t size = 0;
    bool trailer = false;  // a member ends with these bytes
    std::uint32_t trailer_crc = 0;
    std::uint32_t trailer_length = 0;
    bool end = false;
    StreamFault fault;
  };
  class Source;

  static std::vector<Slot> empty_slots(std::size_t count, std::size_t bytes);
  void inflate_all() noexcept;
  void check_all() noexcept;
  bool inflate_stream(Source* source);
  bool read_header(Source* source, bool* more);
  bool inflate_member(Source* source);
  Slot* slot_to_fill();
  void publish();
  void finish_with(StreamFault fault);

  int fd_;
  std::size_t slot_bytes_;
  std::vector<Slot> slots_;
  z_stream inflater_{};
  bool inflater_ready_ = false;

  std::mutex mutex_;
  std::condition_variable room_;     // a slot was freed, or stopping
  std::condition_variable filled_;   // a slot was filled, or stopping
  std::condition_variable checked_;  // a slot was checked
  std::uint64_t filled_count_ = 0;
  std::uint64_t checked_count_ = 0;
  std::uint64_t consumed_count_ = 0;
  std::size_t taken_ = 0;  // bytes of the oldest checked slot already consumed
  bool stopping_ = false;
  std::atomic<bool> halted_{false};  // stopping_, for a read waiting on the file
  bool fresh_ = true;                // the slot to fill next still holds what it held before

  std::thread inflater_thread_;
  std::thread checker_thread_;
};

}  // namespace morvath::relquin
