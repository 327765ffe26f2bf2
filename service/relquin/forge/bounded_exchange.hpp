// One exchange with the release server within its limit (exchange_limits.hpp):
// the request, its reply's head and its body, all before one deadline
// counted from the exchange's start, and the body within the byte budget.
//
//     BoundedExchange exchange(kCreateLimit);
//     Object response = exchange.send(module, "post", url, {...});
//     ... read_reply_content(module, response, url, exchange.bounds()) ...
//
// send() makes the call exactly as given (requests.<function>(url,
// **keywords), the function found in the module's namespace at that
// moment) while the deadline is armed (exchange_deadline.hpp). A call that
// fails once the time is up raises requests.exceptions.ReadTimeout naming
// the limit, caused by the client's own error; a reply whose head arrives
// too late does too. The exchange stays armed until it goes out of scope,
// so the body is read under the same deadline; a listing of several pages
// is one exchange, its byte budget spent page by page (spend()).
#pragma once

#include <initializer_list>
#include <optional>

#include "common/call.hpp"
#include "relquin/forge/exchange_deadline.hpp"
#include "relquin/forge/exchange_limits.hpp"
#include "relquin/forge/reply_body.hpp"

namespace morvath::relquin {

class BoundedExchange {
 public:
  // Starts the clock of the exchange now.
  explicit BoundedExchange(const ExchangeLimit& limit);
  BoundedExchange(const BoundedExchange&) = delete;
  BoundedExchange& operator=(const BoundedExchange&) = delete;
  BoundedExchange(BoundedExchange&&) = delete;
  BoundedExchange& operator=(BoundedExchange&&) = delete;
  ~BoundedExchange() = default;

  // requests.<function>(url, **keywords): the reply, or empty with the
  // error set. The first call arms the deadline.
  Object send(Handle module, const char* function, Handle url,
              std::initializer_list<Keyword> keywords);

  // The bounds for reading the body of the last reply: what is left of the
  // time and of the byte budget.
  [[nodiscard]] const ReplyBounds& bounds() const noexcept { return bounds_; }

  // Takes a body's length from the byte budget.
  void spend(Py_ssize_t bytes) noexcept;

  // A byte bound of the caller's own (a download's listed size; -1 none).
  void set_most_bytes(Py_ssize_t most_bytes, const char* limit_text) noexcept;

 private:
  ReplyBounds bounds_;
  std::optional<ExchangeDeadline> deadline_;  // armed by the first send()
};

}  // namespace morvath::relquin
