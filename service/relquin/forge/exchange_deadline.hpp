// A deadline that ends an exchange with the release server on time, while
// the HTTP client is still waiting for the reply's head.
//
// The client bounds each single wait for data by its time-out, never the
// whole: a server that drips its status line or headers one byte at a time
// holds requests.get(...) as long as it likes, and the caller only sees the
// reply once the head is complete. So, while an ExchangeDeadline is alive
// on a thread, each socket that thread connects is noted (the interpreter's
// audit event "socket.connect", seen by a hook installed once per process),
// and a watcher thread shuts those sockets down when the deadline passes.
// The client's wait then ends at once with a closed connection, which the
// caller reports as the time-out (reply_body.hpp). The watcher never calls
// into the interpreter; it keeps duplicates of the descriptors, so that a
// socket closed meanwhile cannot be confused with whatever reuses its
// number.
//
// Where the hook cannot be installed (an audit hook of the host refused
// it) or the watcher cannot be started, the exchange goes on without it:
// the reply's body is then still bounded between reads (reply_body.hpp).
#pragma once

#include <chrono>
#include <memory>
#include <thread>

namespace morvath::relquin {

class ExchangeDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  // Arms the deadline for the calling thread, which holds the interpreter.
  // Deadlines may nest; the innermost one notes the sockets.
  explicit ExchangeDeadline(Clock::time_point deadline) noexcept;
  ExchangeDeadline(const ExchangeDeadline&) = delete;
  ExchangeDeadline& operator=(const ExchangeDeadline&) = delete;
  ExchangeDeadline(ExchangeDeadline&&) = delete;
  ExchangeDeadline& operator=(ExchangeDeadline&&) = delete;
  // Stops the watcher and closes the duplicates.
  ~ExchangeDeadline();

  // True when an interrupt arrived while the hook was being installed: it
  // is pending, and the exchange must not start.
  [[nodiscard]] bool interrupted() const noexcept { return interrupted_; }

  struct Watch;  // shared with the watcher thread and the audit hook

 private:
  std::shared_ptr<Watch> watch_;
  std::thread watcher_;
  Watch* outer_ = nullptr;  // the deadline armed before this one
  bool interrupted_ = false;
};

}  // namespace morvath::relquin
