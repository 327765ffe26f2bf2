// The body of a reply asked for with stream=True, read in chunks within
// bounds, so that a server that drips its reply or never ends it can
// neither hold the call past its time-out nor fill memory or the disk.
//
// The chunks come from response.raw.read1(65536, decode_content=True), one
// receive each. With a time limit, the reply's socket (raw.connection.sock,
// where there is one) gets the time left before each read as its time-out,
// and the reading stops once the limit has passed since the request's
// start: requests.exceptions.ReadTimeout. A connection that ends once the
// limit has passed (the exchange's deadline closes it, exchange_deadline.hpp)
// is that time-out too, never a body complete. A body longer than its byte
// limit is refused with ValueError naming the limit. A failed read passes
// out as the HTTP client raises it while reading a body: a time-out as
// ReadTimeout, a broken connection as ChunkedEncodingError, a broken
// encoding as ContentDecodingError. Messages show the address as
// shown_address.hpp masks it.
#pragma once

#include <Python.h>

#include "common/object.hpp"

namespace morvath::relquin {

// Seconds of a monotonic clock, for the request's start.
double monotonic_seconds() noexcept;

struct ReplyBounds {
  double started = 0;           // monotonic_seconds() before the request
  double whole_seconds = 0;     // > 0: the whole reply within this time
  Py_ssize_t most_bytes = -1;   // >= 0: the body's greatest length
  const char* limit_text = "";  // the byte limit as messages name it
};

// Raises ReadTimeout when the time limit has passed already (the reply's
// head took it all). 0, or -1 with the error set.
int check_reply_time(Handle module, Handle url, const ReplyBounds& bounds);

// With an error pending from a request: when the time limit has passed and
// the error is an ordinary one (the connection the deadline closed, say),
// it is replaced by ReadTimeout naming the limit, caused by it, and true is
// returned; otherwise it is left as it is.
bool translate_late_failure(Handle module, Handle url, const ReplyBounds& bounds);

// Reads the whole body and keeps it as the response's content
// (response._content), where json() and content find it; returns it.
Object read_reply_content(Handle module, Handle response, Handle url, const ReplyBounds& bounds);

// Writes the whole body to the open file `sink` chunk by chunk. Without a
// byte limit, each chunk only while the file's file system keeps its
// free-space reserve (archive/free_space.hpp; OSError with ENOSPC naming the
// file otherwise). 0, or -1 with the error set.
int copy_reply_body(Handle module, Handle response, Handle url, const ReplyBounds& bounds,
                    Handle sink);

}  // namespace morvath::relquin
