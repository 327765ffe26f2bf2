/*
 * Turns the pieces of a gzip archive's inflating pipeline into bytes for two kinds of caller.
 * Python code uses a small namespace of read, seek and tell functions, while native code calls the
 * stream's methods through the pointer that inflated_file hands out. Both move the same position,
 * so each call goes on where the last one stopped, whoever made it. The reading methods get a
 * piece from pull, look for a fault and then the end, use the bytes, and consume as many as they
 * add to position_. The stream lives as long as the capsule behind the Python functions.
 */
#include "relquin/install/inflated_stream.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <new>
#include <string>

#include "common/c_function.hpp"
#include "common/call.hpp"
#include "common/entry.hpp"
#include "common/module_names.hpp"
#include "relquin/host/space_reserve.hpp"
#include "relquin/install/stream_fault_error.hpp"

namespace morvath::relquin {

namespace {

// How long one wait for bytes may keep an interrupt from being noticed.
constexpr std::chrono::milliseconds kSignalCheck{50};
constexpr std::size_t kReadAllStep = std::size_t{1} << 20;

// Returns 0 or an errno value rather than raising, because copy_to calls it with the interpreter
// released, where no Python error may be set. A short write is carried on: with 60 of 100 bytes
// written, data moves on by 60 and the loop writes the other 40.
int write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

int raise_closed() {
  PyErr_SetString(PyExc_ValueError, "I/O operation on closed file.");
  return -1;
}

}  // namespace

// The first try does not wait, so a piece that is ready costs no release of the interpreter. After
// that it waits in rounds of kSignalCheck with the interpreter released and takes it back between
// rounds, as PyErr_CheckSignals needs it. A result of 0 also covers a fault or the end, which the
// caller must look for before it uses the bytes.
int InflatedStream::pull(InflatePipeline::Piece* piece) {
  if (closed_) {
    return raise_closed();
  }
  if (pipeline_.next(piece, std::chrono::milliseconds(0))) {
    return 0;
  }
  while (true) {
    bool ready = false;
    Py_BEGIN_ALLOW_THREADS;
    ready = pipeline_.next(piece, kSignalCheck);
    Py_END_ALLOW_THREADS;
    if (ready) {
      return 0;
    }
    if (PyErr_CheckSignals() < 0) {
      return -1;
    }
  }
}

// Once `size` bytes are there it asks for no further piece, so a fault or the end right behind
// them shows only in the next call.
int InflatedStream::read(char* out, std::size_t size, std::size_t* got) {
  *got = 0;
  while (*got < size) {
    InflatePipeline::Piece piece;
    if (pull(&piece) < 0) {
      return -1;
    }
    if (piece.fault != nullptr) {
      return raise_stream_fault(*piece.fault);
    }
    if (piece.end) {
      return 0;
    }
    const std::size_t step = std::min(size - *got, piece.size);
    std::copy_n(piece.data, step, out + *got);
    pipeline_.consume(step);
    position_ += step;
    *got += step;
  }
  return 0;
}

int InflatedStream::skip(std::uint64_t size) {
  while (size > 0) {
    InflatePipeline::Piece piece;
    if (pull(&piece) < 0) {
      return -1;
    }
    if (piece.fault != nullptr) {
      return raise_stream_fault(*piece.fault);
    }
    if (piece.end) {
      PyErr_SetString(PyExc_EOFError, "the archive ends before the place sought");
      return -1;
    }
    // The smaller value is taken in 64 bits before the cast, so a size beyond std::size_t is not
    // cut short.
    const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(size, piece.size));
    pipeline_.consume(step);
    position_ += step;
    size -= step;
  }
  return 0;
}

int InflatedStream::copy_to(Handle module, int fd, std::uint64_t size, Handle name) {
  while (size > 0) {
    InflatePipeline::Piece piece;
    if (pull(&piece) < 0) {
      return -1;
    }
    if (piece.fault != nullptr) {
      return raise_stream_fault(*piece.fault);
    }
    if (piece.end) {
      // tarfile's own words for a member cut short, in the error class of
      // the module's own tarfile
      Object error_type = lookup_attr(module, "tarfile", "ReadError");
      if (error_type) {
        PyErr_SetString(error_type.ptr(), "unexpected end of data");
      }
      return -1;
    }
    const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(size, piece.size));
    // Asked before each piece with that piece's own length, so a member that would eat into the
    // reserve stops between writes and not after the whole copy.
    if (keep_space_reserve(fd, step, name) < 0) {
      return -1;
    }
    int failed = 0;
    Py_BEGIN_ALLOW_THREADS;
    failed = write_all(fd, piece.data, step);
    Py_END_ALLOW_THREADS;
    if (failed != 0) {
      // PyErr_SetFromErrnoWithFilenameObject reads errno, so the value that write_all returned is
      // put back first.
      errno = failed;
      PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.ptr());
      return -1;
    }
    // Consumed only after the write, which reads straight from piece.data.
    pipeline_.consume(step);
    position_ += step;
    size -= step;
  }
  return 0;
}

// Looks at no more than the next `size` bytes but reads on to the end of the stream, even after a
// non-zero byte, so that a fault further on is still raised. With size 1000 and two pieces of 600,
// it looks at 600 and then 400 bytes, and position_ grows by 1200.
int InflatedStream::rest_holds_data(std::uint64_t size) {
  int found = 0;
  while (true) {
    InflatePipeline::Piece piece;
    if (pull(&piece) < 0) {
      return -1;
    }
    if (piece.fault != nullptr) {
      return raise_stream_fault(*piece.fault);
    }
    if (piece.end) {
      return found;
    }
    const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(size, piece.size));
    if (std::any_of(piece.data, piece.data + step, [](unsigned char byte) { return byte != 0; })) {
      found = 1;
    }
    size -= step;
    pipeline_.consume(piece.size);
    position_ += piece.size;
  }
}

// closed_ is set first, so a later pull raises ValueError without touching the stopped pipeline.
void InflatedStream::close() noexcept {
  closed_ = true;
  // A thread may be inside a read of the file: others run meanwhile.
  Py_BEGIN_ALLOW_THREADS;
  pipeline_.stop();
  Py_END_ALLOW_THREADS;
}

namespace {

// The capsule keeps this pointer, not a copy, so the name must outlive it; PyCapsule_GetPointer
// fails on a capsule of another name.
constexpr const char* kCapsuleName = "morvath.relquin.inflated_stream";

InflatedStream* stream_of(PyObject* capsule) {
  return static_cast<InflatedStream*>(PyCapsule_GetPointer(capsule, kCapsuleName));
}

void drop_stream(PyObject* capsule) {
  delete stream_of(capsule);  // NOLINT(cppcoreguidelines-owning-memory): the capsule owns it
}

PyObject* stream_read(PyObject* capsule, PyObject* const* args, Py_ssize_t count) {
  return guarded([&]() -> Object {
    InflatedStream* stream = stream_of(capsule);
    Py_ssize_t size = -1;
    if (count > 1) {
      PyErr_SetString(PyExc_TypeError, "read() takes at most 1 argument");
      return {};
    }
    if (count == 1 && args[0] != Py_None) {
      size = PyNumber_AsSsize_t(args[0], PyExc_OverflowError);
      if (size == -1 && PyErr_Occurred() != nullptr) {
        return {};
      }
    }
    const bool all = size < 0;
    std::string bytes;
    std::size_t wanted = all ? kReadAllStep : static_cast<std::size_t>(size);
    // A size of -1, None or no argument reads in steps of 1 MiB until a step comes back short. A
    // stream with exactly 1 MiB left takes a second step, which gets 0 bytes and ends the loop.
    while (true) {
      const std::size_t before = bytes.size();
      bytes.resize(before + wanted);
      std::size_t got = 0;
      if (stream->read(bytes.data() + before, wanted, &got) < 0) {
        return {};
      }
      bytes.resize(before + got);
      if (!all || got < wanted) {
        break;
      }
    }
    return Object::steal(
        PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
  });
}

PyObject* stream_seek(PyObject* capsule, PyObject* const* args, Py_ssize_t count) {
  return guarded([&]() -> Object {
    InflatedStream* stream = stream_of(capsule);
    if (count < 1 || count > 2) {
      PyErr_SetString(PyExc_TypeError, "seek() takes 1 or 2 arguments");
      return {};
    }
    const long long offset = PyLong_AsLongLong(args[0]);
    const long whence = count == 2 ? PyLong_AsLong(args[1]) : 0;
    // One check serves both conversions, since -1 can be a true value as well as the sign of an
    // error.
    if (PyErr_Occurred() != nullptr) {
      return {};
    }
    const long long base = whence == 1 ? static_cast<long long>(stream->position()) : 0;
    // At position 100, seek(20, 1) gives 120 and skips 20 bytes, while seek(50) is refused because
    // it lies behind. Counting from the end (whence 2) is refused too.
    if ((whence != 0 && whence != 1) ||
        base + offset < static_cast<long long>(stream->position())) {
      PyErr_SetString(PyExc_OSError, "the archive's stream only moves forward");
      return {};
    }
    if (stream->skip(static_cast<std::uint64_t>(base + offset) - stream->position()) < 0) {
      return {};
    }
    return integer(static_cast<long long>(stream->position()));
  });
}

PyObject* stream_tell(PyObject* capsule, PyObject* /*unused*/) {
  return guarded(
      [&]() -> Object { return integer(static_cast<long long>(stream_of(capsule)->position())); });
}

PyMethodDef kRead = {"read", c_function(stream_read), METH_FASTCALL, nullptr};
PyMethodDef kSeek = {"seek", c_function(stream_seek), METH_FASTCALL, nullptr};
PyMethodDef kTell = {"tell", c_function(stream_tell), METH_NOARGS, nullptr};

}  // namespace

Object inflated_file(int fd, InflatedStream** stream) {
  auto owned = std::make_unique<InflatedStream>(fd);
  Object capsule = Object::steal(PyCapsule_New(owned.get(), kCapsuleName, drop_stream));
  if (!capsule) {
    return {};
  }
  *stream = owned.release();
  // Each function holds a reference to the capsule as its self, so the stream is deleted when the
  // last of them goes. If a step from here on fails, the capsule goes with it, so *stream may be
  // used only when an object is returned.
  Object read = Object::steal(PyCFunction_NewEx(&kRead, capsule.ptr(), nullptr));
  Object seek = read ? Object::steal(PyCFunction_NewEx(&kSeek, capsule.ptr(), nullptr)) : Object();
  Object tell = seek ? Object::steal(PyCFunction_NewEx(&kTell, capsule.ptr(), nullptr)) : Object();
  Object types = tell ? import_module("types") : Object();
  Object make = types ? getattr(types, "SimpleNamespace") : Object();
  return make ? call(make, {}, {{"read", read}, {"seek", seek}, {"tell", tell}}) : Object();
}

}  // namespace morvath::relquin
