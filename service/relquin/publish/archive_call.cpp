#include "relquin/publish/archive_call.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <new>
#include <string>

#include "common/call.hpp"
#include "relquin/archive/archive_error.hpp"
#include "relquin/archive/tar_writer.hpp"
#include "relquin/host/file_system_bytes.hpp"

namespace morvath::relquin {

namespace {

// Takes the interpreter back now and then to run its signal handlers, so
// that an interrupt ends a long archive instead of waiting for it.
class SignalCheck : public StopCheck {
 public:
  explicit SignalCheck(PyThreadState*& released) : released_(released) {}

  void check() override {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(50)) {
      return;
    }
    last_ = now;
    PyEval_RestoreThread(released_);
    const int status = PyErr_CheckSignals();  // the exception stays set in the thread
    released_ = PyEval_SaveThread();
    if (status < 0) {
      throw Interrupted();
    }
  }

 private:
  PyThreadState*& released_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

void set_file_error(const FileError& error) {
  Object file_name = Object::steal(PyUnicode_DecodeFSDefaultAndSize(
      error.path().data(), static_cast<Py_ssize_t>(error.path().size())));
  if (!file_name) {
    return;
  }
  if (error.message().empty()) {
    errno = error.number();
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, file_name.ptr());
    return;
  }
  // OSError(errno, text, file name) picks the subclass the errno belongs to.
  Object exception =
      call(PyExc_OSError, {integer(error.number()), text(error.message()), file_name});
  if (exception) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
  }
}

// Sets the host's error for what the archive writer threw; always empty.
Object raise_writer_failure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const FileError& error) {
    set_file_error(error);
  } catch (const Interrupted&) {
    // The signal handler's exception is already set.
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "archive writer failed");
  }
  return {};
}

}  // namespace

Object write_package_archive(Handle folder_path, Handle top_name, Handle archive_path,
                             bool (*excluded)(std::string_view name), Descriptor* held) {
  ArchiveJob job;
  if (file_system_bytes(folder_path, &job.folder_path) < 0 ||
      file_system_bytes(top_name, &job.top_name) < 0 ||
      file_system_bytes(archive_path, &job.archive_path) < 0) {
    return {};
  }
  job.excluded = excluded;
  job.show_progress = isatty(STDERR_FILENO) == 1;

  // The writer's failure is taken as it is while the thread runs without
  // the interpreter, and turned into the host's error once it is back.
  std::exception_ptr failure;
  PyThreadState* released = PyEval_SaveThread();
  try {
    SignalCheck stop(released);
    *held = write_archive(job, stop);
  } catch (...) {
    failure = std::current_exception();
  }
  PyEval_RestoreThread(released);
  return failure ? raise_writer_failure(failure) : none();
}

}  // namespace morvath::relquin
