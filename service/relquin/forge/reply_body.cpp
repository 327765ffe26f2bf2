#include "relquin/forge/reply_body.hpp"

#include <chrono>
#include <utility>

#include "common/call.hpp"
#include "common/exception.hpp"
#include "common/module_names.hpp"
#include "relquin/forge/shown_address.hpp"
#include "relquin/host/space_reserve.hpp"

namespace morvath::relquin {

namespace {

constexpr Py_ssize_t kChunkSize = 65536;

Object client_error(Handle module, const char* name) {
  Object exceptions = lookup_attr(module, "requests", "exceptions");
  return exceptions ? getattr(exceptions, name) : Object();
}

// requests.exceptions.<name>(message)
Object client_error_of(Handle module, const char* name, Handle message) {
  Object kind = message ? client_error(module, name) : Object();
  return kind ? call(kind, {message}) : Object();
}

void raise_error_object(Handle error) {
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
}

// Raises requests.exceptions.<name>(message).
void raise_client_error(Handle module, const char* name, Handle message) {
  Object error = client_error_of(module, name, message);
  if (error) {
    raise_error_object(error);
  }
}

// Raises requests.exceptions.<name>(message) caused by `cause`, an
// exception taken out of the interpreter.
void raise_client_error(Handle module, const char* name, Handle message, Object cause) {
  Object error = client_error_of(module, name, message);
  if (error) {
    PyException_SetCause(error.ptr(), cause.release());  // steals the reference
    raise_error_object(error);
  }
}

Object too_late_text(Handle url, const ReplyBounds& bounds) {
  Object shown = shown_address(url);
  return shown ? Object::steal(
                     PyUnicode_FromFormat("The reply from %U did not arrive within %d seconds",
                                          shown.ptr(), static_cast<int>(bounds.whole_seconds)))
               : Object();
}

void raise_too_late(Handle module, Handle url, const ReplyBounds& bounds) {
  raise_client_error(module, "ReadTimeout", too_late_text(url, bounds));
}

bool time_is_up(const ReplyBounds& bounds) noexcept {
  return bounds.whole_seconds > 0 && monotonic_seconds() >= bounds.started + bounds.whole_seconds;
}

// The client's error for the failed read that is pending, as requests
// raises it while reading a body; other errors are left as they are. A
// time-out under the whole reply's limit says that limit.
void translate_read_error(Handle module, Handle url, const ReplyBounds& bounds) {
  if (translate_late_failure(module, url, bounds)) {
    return;
  }
  Object failure = take_exception();
  Object urllib3_errors = import_module("urllib3.exceptions");
  if (!urllib3_errors) {
    return;  // the import's error replaces the read's
  }
  struct Kind {
    const char* urllib3_name;
    const char* client_name;
  };
  static const Kind kKinds[] = {{"ReadTimeoutError", "ReadTimeout"},
                                {"ProtocolError", "ChunkedEncodingError"},
                                {"DecodeError", "ContentDecodingError"}};
  bool first = true;  // the time-out, which the socket may raise itself
  for (const Kind& kind : kKinds) {
    Object urllib3_kind = getattr(urllib3_errors, kind.urllib3_name);
    if (!urllib3_kind) {
      return;
    }
    if (PyErr_GivenExceptionMatches(failure.ptr(), urllib3_kind.ptr()) != 0 ||
        (first && PyErr_GivenExceptionMatches(failure.ptr(), PyExc_TimeoutError) != 0)) {
      Object message =
          first && bounds.whole_seconds > 0 ? too_late_text(url, bounds) : str(failure);
      raise_client_error(module, kind.client_name, message, std::move(failure));
      return;
    }
    first = false;
  }
  restore_exception(std::move(failure));
}

// getattr(object, name, None)
Object attribute_or_none(Handle object, const char* name) {
  Object value;
  if (getattr_optional(object, name, &value) == Lookup::kAbsent) {
    return none();
  }
  return value;  // empty exactly when the lookup failed
}

// The reply's socket, for lowering its time-out; None when the reply has
// none (a body already read, a stand-in).
Object reply_socket(Handle raw) {
  Object connection = attribute_or_none(raw, "connection");
  if (!connection || connection == Py_None) {
    return connection;
  }
  return attribute_or_none(connection, "sock");
}

// Feeds each chunk of the body to `take` (0 or -1) within the bounds.
template <typename Take>
int read_chunks(Handle module, Handle response, Handle url, const ReplyBounds& bounds,
                Take&& take) {
  Object raw = getattr(response, "raw");
  Object socket = raw ? reply_socket(raw) : Object();
  Object read1 = socket ? getattr(raw, "read1") : Object();
  Object size = read1 ? integer(kChunkSize) : Object();
  if (!size) {
    return -1;
  }
  Py_ssize_t held = 0;
  for (;;) {
    if (bounds.whole_seconds > 0) {
      const double left = bounds.started + bounds.whole_seconds - monotonic_seconds();
      if (left <= 0) {
        raise_too_late(module, url, bounds);
        return -1;
      }
      Object seconds = Object::steal(PyFloat_FromDouble(left));
      if (!seconds || (socket != Py_None && !call_method(socket, "settimeout", {seconds}))) {
        return -1;
      }
    }
    Object chunk = call(read1, {size}, {{"decode_content", Py_True}});
    if (!chunk) {
      translate_read_error(module, url, bounds);
      return -1;
    }
    const Py_ssize_t length = PyObject_Length(chunk.ptr());
    if (length < 0) {
      return -1;
    }
    if (length == 0) {
      // The body's end, unless the deadline closed the connection: a body
      // that runs to the connection's end would pass as whole.
      if (time_is_up(bounds)) {
        raise_too_late(module, url, bounds);
        return -1;
      }
      return 0;
    }
    held = length > PY_SSIZE_T_MAX - held ? PY_SSIZE_T_MAX : held + length;
    if (bounds.most_bytes >= 0 && held > bounds.most_bytes) {
      Object shown = shown_address(url);
      if (shown) {
        PyErr_Format(PyExc_ValueError, "The reply from %U is longer than %s", shown.ptr(),
                     bounds.limit_text);
      }
      return -1;
    }
    if (take(chunk) < 0) {
      return -1;
    }
  }
}

}  // namespace

double monotonic_seconds() noexcept {
  using Seconds = std::chrono::duration<double>;
  return std::chrono::duration_cast<Seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int check_reply_time(Handle module, Handle url, const ReplyBounds& bounds) {
  if (time_is_up(bounds)) {
    raise_too_late(module, url, bounds);
    return -1;
  }
  return 0;
}

bool translate_late_failure(Handle module, Handle url, const ReplyBounds& bounds) {
  if (!time_is_up(bounds) || !ordinary_error_pending()) {
    return false;
  }
  Object failure = take_exception();  // before the message is made
  raise_client_error(module, "ReadTimeout", too_late_text(url, bounds), std::move(failure));
  return true;
}

Object read_reply_content(Handle module, Handle response, Handle url, const ReplyBounds& bounds) {
  Object chunks = Object::steal(PyList_New(0));
  if (!chunks || read_chunks(module, response, url, bounds, [&](Handle chunk) {
                   return PyList_Append(chunks.ptr(), chunk.ptr());
                 }) < 0) {
    return {};
  }
  Object empty = Object::steal(PyBytes_FromStringAndSize(nullptr, 0));
  Object content = empty ? call_method(empty, "join", {chunks}) : Object();
  if (!content || setattr(response, "_content", content) < 0) {
    return {};
  }
  return content;
}

int copy_reply_body(Handle module, Handle response, Handle url, const ReplyBounds& bounds,
                    Handle sink) {
  // Without a byte limit, the free-space reserve of the file's file system
  // bounds the body instead.
  Object file_name = bounds.most_bytes < 0 ? getattr(sink, "name") : none();
  Object file_number = file_name && bounds.most_bytes < 0 ? call_method(sink, "fileno") : none();
  const long fd = file_number && file_number != Py_None ? PyLong_AsLong(file_number.ptr()) : -1;
  if (!file_number || (fd == -1 && PyErr_Occurred() != nullptr)) {
    return -1;
  }
  return read_chunks(module, response, url, bounds, [&](Handle chunk) {
    const Py_ssize_t length = fd >= 0 ? PyObject_Length(chunk.ptr()) : 0;
    if (length < 0 ||
        (fd >= 0 && keep_space_reserve(static_cast<int>(fd), static_cast<std::uint64_t>(length),
                                       file_name) < 0)) {
      return -1;
    }
    return call_method(sink, "write", {chunk}) ? 0 : -1;
  });
}

}  // namespace morvath::relquin
