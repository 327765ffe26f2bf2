/*
 * Keeps requests and the reading of their replies within one time and byte budget. The constructor
 * fixes the start time, send arms a deadline from it if none is armed and checks the time before
 * and after the call, and spend lowers the byte budget that bounds() shows to the body's reader.
 * Time used by one send is therefore lost to the next.
 */
#include "relquin/forge/bounded_exchange.hpp"

#include <chrono>

#include "common/module_names.hpp"

namespace morvath::relquin {

namespace {

ReplyBounds bounds_of(const ExchangeLimit& limit) noexcept {
  ReplyBounds bounds;
  bounds.started = monotonic_seconds();
  bounds.whole_seconds = static_cast<double>(limit.seconds);
  bounds.most_bytes = limit.most_bytes;
  bounds.limit_text = limit.limit_text;
  return bounds;
}

ExchangeDeadline::Clock::time_point deadline_of(const ReplyBounds& bounds) noexcept {
  using Seconds = std::chrono::duration<double>;
  // Started at 100.5 with 10 seconds, the deadline is 110.5 on steady_clock, so
  // monotonic_seconds() has to count from that clock's epoch.
  return ExchangeDeadline::Clock::time_point(
      std::chrono::duration_cast<ExchangeDeadline::Clock::duration>(
          Seconds(bounds.started + bounds.whole_seconds)));
}

}  // namespace

BoundedExchange::BoundedExchange(const ExchangeLimit& limit) : bounds_(bounds_of(limit)) {}

Object BoundedExchange::send(Handle module, const char* function, Handle url,
                             std::initializer_list<Keyword> keywords) {
  if (!deadline_) {
    deadline_.emplace(deadline_of(bounds_));
  }
  if (deadline_->interrupted()) {
    deadline_.reset();  // the interrupt is pending; nothing is sent
    return {};
  }
  // A later page of a listing whose time is spent is never asked for: the
  // budget is the whole exchange's, not each request's.
  if (check_reply_time(module, url, bounds_) < 0) {
    return {};
  }
  Object request = lookup_attr(module, "requests", function);
  Object response = request ? call(request, {url}, keywords) : Object();
  if (!response) {
    translate_late_failure(module, url, bounds_);
    return {};
  }
  return check_reply_time(module, url, bounds_) < 0 ? Object() : response;
}

void BoundedExchange::spend(Py_ssize_t bytes) noexcept {
  if (bounds_.most_bytes >= 0) {
    // Stops at 0, since a negative budget means no bound: 100 less 30 leaves 70, and 80 more
    // leaves 0, not -10.
    bounds_.most_bytes = bytes >= bounds_.most_bytes ? 0 : bounds_.most_bytes - bytes;
  }
}

void BoundedExchange::set_most_bytes(Py_ssize_t most_bytes, const char* limit_text) noexcept {
  bounds_.most_bytes = most_bytes;
  bounds_.limit_text = limit_text;
}

}  // namespace morvath::relquin
