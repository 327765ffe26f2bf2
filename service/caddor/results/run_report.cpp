#include "caddor/results/run_report.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "caddor/results/system_path.hpp"
#include "common/call.hpp"
#include "common/descriptor.hpp"

namespace morvath::caddor {

namespace {

// As pytest creates its report, before the umask; nobody else may write it.
constexpr mode_t kReportMode = 0644;

PyObject* error_class_for(int error) noexcept {
  switch (error) {
    case EPERM:
    case EACCES:
      return PyExc_PermissionError;
    case EEXIST:
      return PyExc_FileExistsError;
    case EISDIR:
      return PyExc_IsADirectoryError;
    default:
      return PyExc_OSError;
  }
}

// "<what>: <path> is owned by uid N (<the system's reason>)", or the plain
// OSError when nothing can be seen there.
int raise_with_owner(const char* what, Handle xml_report, const char* path, int error) {
  struct stat info {};
  if (::lstat(path, &info) != 0) {
    errno = error;
    return raise_for_path(xml_report);
  }
  PyErr_Format(error_class_for(error), "%s: %S is owned by uid %lu (%s)", what, xml_report.ptr(),
               static_cast<unsigned long>(info.st_uid), std::strerror(error));
  return -1;
}

int refuse(Handle xml_report, const char* why) {
  PyErr_Format(PyExc_Exception, "pytest xml file refused: %S %s", xml_report.ptr(), why);
  return -1;
}

int report_not_found(Handle xml_report) {
  PyErr_Format(PyExc_Exception, "pytest xml file not found: %S", xml_report.ptr());
  return -1;
}

// The file's status change time, which nobody can set back, against the
// run's start, in whole seconds: some file systems keep no finer stamps.
int check_report(Handle xml_report, const struct stat& info, RunStart start) {
  if (!S_ISREG(info.st_mode)) {
    return refuse(xml_report, "is not a regular file");
  }
  if (info.st_uid != caller()) {
    PyErr_Format(PyExc_Exception, "pytest xml file refused: %S is owned by uid %lu",
                 xml_report.ptr(), static_cast<unsigned long>(info.st_uid));
    return -1;
  }
  if (info.st_nlink != 1) {
    PyErr_Format(PyExc_Exception, "pytest xml file refused: %S has %lu links", xml_report.ptr(),
                 static_cast<unsigned long>(info.st_nlink));
    return -1;
  }
  if (info.st_ctim.tv_sec < start.seconds) {
    return refuse(xml_report, "was made before the run");
  }
  return 0;
}

// The file pytest never filled goes again, unless something else has
// taken its place meanwhile.
void remove_unfilled(const char* path, const struct stat& unfilled) noexcept {
  struct stat info {};
  if (::lstat(path, &info) == 0 && info.st_dev == unfilled.st_dev &&
      info.st_ino == unfilled.st_ino) {
    ::unlink(path);
  }
}

// The whole file from its descriptor; false with errno set.
bool read_all(int fd, std::string* content, std::size_t expected) {
  content->reserve(expected + 1);
  char chunk[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return false;
    }
    if (got == 0) {
      return true;
    }
    content->append(chunk, static_cast<std::size_t>(got));
  }
}

// What open(path, "r", encoding="utf-8").read() gives for these bytes:
// strict UTF-8, "\r\n" and "\r" read as "\n".
Object text_of(const std::string& content) {
  Object decoded = Object::steal(
      PyUnicode_DecodeUTF8(content.data(), static_cast<Py_ssize_t>(content.size()), "strict"));
  if (!decoded || content.find('\r') == std::string::npos) {
    return decoded;
  }
  Object crlf = call_method(decoded, "replace", {text("\r\n"), text("\n")});
  return call_method(crlf, "replace", {text("\r"), text("\n")});
}

}  // namespace

int make_report_anew(Handle xml_report, RunStart* start) {
  Object bytes = system_path(xml_report);
  if (!bytes) {
    return -1;
  }
  const char* path = path_text(bytes);
  if (::unlink(path) != 0 && errno != ENOENT) {
    return raise_with_owner("old pytest xml file cannot be removed", xml_report, path, errno);
  }
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  start->seconds = now.tv_sec;
  const Descriptor made(
      ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, kReportMode));
  if (!made) {
    return errno == EEXIST
               ? raise_with_owner("pytest xml file cannot be made anew", xml_report, path, errno)
               : raise_for_path(xml_report);
  }
  return 0;
}

Object read_run_report(Handle xml_report, RunStart start) {
  Object bytes = system_path(xml_report);
  if (!bytes) {
    return {};
  }
  const char* path = path_text(bytes);
  const Descriptor report(::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!report) {
    if (errno == ENOENT) {
      report_not_found(xml_report);
    } else if (errno == ELOOP) {
      refuse(xml_report, "is a symbolic link");
    } else {
      raise_for_path(xml_report);
    }
    return {};
  }
  struct stat info {};
  if (::fstat(report.get(), &info) != 0) {
    raise_for_path(xml_report);
    return {};
  }
  if (check_report(xml_report, info, start) < 0) {
    return {};
  }
  if (info.st_size == 0) {
    remove_unfilled(path, info);
    report_not_found(xml_report);
    return {};
  }
  std::string content;
  if (!read_all(report.get(), &content, static_cast<std::size_t>(info.st_size))) {
    raise_for_path(xml_report);
    return {};
  }
  return text_of(content);
}

}  // namespace morvath::caddor
