/*
 * Turns the record of a failed gzip read into the Python exception for it. raise_stream_fault
 * chooses by the fault's kind; the helpers build the message first, then import the module that
 * holds the exception type, and raise_with sets the error. A step that fails hands on a null
 * object, which skips the steps after it. Each path returns -1, so a caller can return the result
 * directly.
 */
#include "relquin/install/stream_fault_error.hpp"

#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <string>

#include "common/call.hpp"
#include "common/module_names.hpp"

namespace morvath::relquin {

namespace {

constexpr const char* kCutShort =
    "Compressed file ended before the end-of-stream marker was reached";

// A null type or message means an earlier step failed with its own error set, which must stay the
// pending one.
int raise_with(const Object& type, const Object& message) {
  if (type && message) {
    PyErr_SetObject(type.ptr(), message.ptr());
  }
  return -1;
}

int raise_bad_gzip(const Object& message) {
  Object gzip = message ? import_module("gzip") : Object();
  return raise_with(gzip ? getattr(gzip, "BadGzipFile") : Object(), message);
}

// zlib's own words for a status without a message, as the host's zlib
// module words them.
const char* status_words(int code) {
  switch (code) {
    case Z_BUF_ERROR:
      return "incomplete or truncated stream";
    case Z_STREAM_ERROR:
      return "inconsistent stream state";
    case Z_DATA_ERROR:
      return "invalid input data";
    default:
      return nullptr;
  }
}

// The stream's own message wins over the fixed words. Z_BUF_ERROR (-5) without one gives "Error -5
// while decompressing data: incomplete or truncated stream"; a status with neither gives the
// number alone.
int raise_inflate(const StreamFault& fault) {
  const char* words = fault.message != nullptr ? fault.message : status_words(fault.code);
  Object message = Object::steal(
      words != nullptr
          ? PyUnicode_FromFormat("Error %d while decompressing data: %.200s", fault.code, words)
          : PyUnicode_FromFormat("Error %d while decompressing data", fault.code));
  Object zlib = message ? import_module("zlib") : Object();
  return raise_with(zlib ? getattr(zlib, "error") : Object(), message);
}

int raise_not_gzip(const StreamFault& fault) {
  // The size is passed explicitly, so zero bytes among those found are kept. The two bytes "PK"
  // end up as "Not a gzipped file (b'PK')".
  Object found =
      Object::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(fault.found.data()),
                                              static_cast<Py_ssize_t>(fault.found_size)));
  Object shown = found ? Object::steal(PyObject_Repr(found.ptr())) : Object();
  return raise_bad_gzip(
      shown ? Object::steal(PyUnicode_FromFormat("Not a gzipped file (%U)", shown.ptr()))
            : Object());
}

int raise_check_value(const StreamFault& fault) {
  std::string words = "CRC check failed 0x";
  // Room for eight hex digits and the terminator. Nothing is padded: 0x1f stored and 0xabc
  // computed read "0x1f != 0xabc".
  std::array<char, 16> number{};
  std::snprintf(number.data(), number.size(), "%x", static_cast<unsigned>(fault.stored));
  words += number.data();
  words += " != 0x";
  std::snprintf(number.data(), number.size(), "%x", static_cast<unsigned>(fault.computed));
  words += number.data();
  return raise_bad_gzip(text(words));
}

}  // namespace

int raise_stream_fault(const StreamFault& fault) {
  using Kind = StreamFault::Kind;
  switch (fault.kind) {
    case Kind::kNotGzip:
      return raise_not_gzip(fault);
    case Kind::kUnknownMethod:
      return raise_bad_gzip(text("Unknown compression method"));
    case Kind::kCheckValue:
      return raise_check_value(fault);
    case Kind::kLength:
      return raise_bad_gzip(text("Incorrect length of data produced"));
    case Kind::kTruncated:
      PyErr_SetString(PyExc_EOFError, kCutShort);
      return -1;
    case Kind::kInflate:
      return raise_inflate(fault);
    case Kind::kNoMemory:
      PyErr_SetString(PyExc_MemoryError, "Out of memory while decompressing data");
      return -1;
    case Kind::kRead:
      // For this kind the code is an errno value, not a zlib status. Python reads it from errno
      // and picks the subclass, such as PermissionError for EACCES.
      errno = fault.code;
      PyErr_SetFromErrno(PyExc_OSError);
      return -1;
    case Kind::kNone:
      break;
  }
  // Returning -1 needs an error set, even when the record holds no fault.
  PyErr_SetString(PyExc_SystemError, "no fault to raise");
  return -1;
}

}  // namespace morvath::relquin
