#include "relquin/forge/exchange_deadline.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/exception.hpp"
#include "common/object.hpp"

namespace morvath::relquin {

struct ExchangeDeadline::Watch {
  Clock::time_point deadline;
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<int> sockets;  // duplicates of the connected sockets, ours to close
  bool passed = false;       // the sockets were shut down
  bool ended = false;        // the exchange is over
};

namespace {

using Watch = ExchangeDeadline::Watch;

// The deadline armed on each thread, whose sockets the hook notes, is kept
// under a key of the thread library rather than in a thread_local. This
// library is loaded at run time, so a thread_local of it would live in
// dynamic thread storage, which the sanitizers' leak check at exit misreads
// for a thread that armed a deadline and is still alive then: the check
// crashes and ends the process with SIGABRT, reporting nothing. The key is
// made once and kept for the life of the process.
struct ArmedKey {
  pthread_key_t key{};
  bool made = false;
};

const ArmedKey& armed_key() noexcept {
  static const ArmedKey key = [] {
    ArmedKey made;
    made.made = pthread_key_create(&made.key, nullptr) == 0;
    return made;
  }();
  return key;
}

Watch* armed() noexcept {
  const ArmedKey& key = armed_key();
  return key.made ? static_cast<Watch*>(pthread_getspecific(key.key)) : nullptr;
}

// False when the thread library had no room for the value.
bool arm(Watch* watch) noexcept {
  const ArmedKey& key = armed_key();
  return key.made && pthread_setspecific(key.key, watch) == 0;
}

void note_socket(Watch& watch, int descriptor) noexcept {
  const int copy = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    return;
  }
  const std::lock_guard<std::mutex> lock(watch.mutex);
  try {
    watch.sockets.push_back(copy);
  } catch (...) {
    close(copy);
    return;
  }
  if (watch.passed) {
    shutdown(copy, SHUT_RDWR);  // a connection made after the deadline, on a redirect say
  }
}

// Called by the interpreter on every audit event of the process, holding
// the interpreter; it never refuses an event.
int note_connected_socket(const char* event, PyObject* args, void* /*unused*/) {
  Watch* watch = armed();
  if (watch == nullptr || std::strcmp(event, "socket.connect") != 0 || !PyTuple_Check(args) ||
      PyTuple_GET_SIZE(args) < 1) {
    return 0;
  }
  const int descriptor = PyObject_AsFileDescriptor(PyTuple_GET_ITEM(args, 0));
  if (descriptor < 0) {
    PyErr_Clear();  // not a socket we can watch; the exchange goes on unwatched
    return 0;
  }
  note_socket(*watch, descriptor);
  return 0;
}

enum HookState : int { kUntried, kInstalling, kInstalled, kRefused };

enum class Hook { kReady, kMissing, kInterrupted };

// The hook is installed once per process, on the first exchange; whoever
// meets it being installed goes on without it rather than wait while
// holding the interpreter.
Hook hook_ready() noexcept {
  static std::atomic<int> state{kUntried};
  int seen = state.load();
  if (seen == kUntried && state.compare_exchange_strong(seen, kInstalling)) {
    if (PySys_AddAuditHook(note_connected_socket, nullptr) == 0) {
      // 0 also when a hook of the host refused with a RuntimeError; the
      // hook is then missing and sees nothing, which is harmless.
      state = kInstalled;
    } else if (ordinary_error_pending()) {
      PyErr_Clear();  // refused by an audit hook of the host: go without
      state = kRefused;
    } else {
      state = kUntried;  // an interrupt: it passes, and the next exchange tries again
      return Hook::kInterrupted;
    }
    seen = state.load();
  }
  return seen == kInstalled ? Hook::kReady : Hook::kMissing;
}

void watch_until_deadline(const std::shared_ptr<Watch>& watch) {
  std::unique_lock<std::mutex> lock(watch->mutex);
  if (watch->wake.wait_until(lock, watch->deadline, [&] { return watch->ended; })) {
    return;
  }
  watch->passed = true;
  for (const int socket : watch->sockets) {
    shutdown(socket, SHUT_RDWR);
  }
}

}  // namespace

ExchangeDeadline::ExchangeDeadline(Clock::time_point deadline) noexcept {
  const Hook hook = hook_ready();
  if (hook != Hook::kReady) {
    interrupted_ = hook == Hook::kInterrupted;
    return;
  }
  outer_ = armed();
  auto watch = std::shared_ptr<Watch>();
  try {
    watch = std::make_shared<Watch>();
  } catch (...) {
    return;  // no memory: the exchange goes on unwatched
  }
  if (!arm(watch.get())) {
    return;  // nowhere to note the sockets: unwatched as well
  }
  watch->deadline = deadline;
  try {
    watcher_ = std::thread(watch_until_deadline, watch);
  } catch (...) {
    arm(outer_);  // no thread to be had: the exchange goes on unwatched
    return;
  }
  watch_ = std::move(watch);
}

ExchangeDeadline::~ExchangeDeadline() {
  if (!watch_) {
    return;
  }
  arm(outer_);  // the thread's own value, set before: it has its room
  {
    const std::lock_guard<std::mutex> lock(watch_->mutex);
    watch_->ended = true;
  }
  watch_->wake.notify_all();
  watcher_.join();
  for (const int socket : watch_->sockets) {
    close(socket);
  }
}

}  // namespace morvath::relquin
