// Failures of the archive writer, which runs without the interpreter: they
// travel as C++ exceptions inside it and become host errors at its edge.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace morvath::relquin {

// A failed system call on a path: becomes the host's OSError (the subclass
// its errno selects) carrying the errno and the file name.
class FileError : public std::exception {
 public:
  FileError(int number, std::string path, std::string message = {})
      : number_(number), path_(std::move(path)), message_(std::move(message)) {}
  [[nodiscard]] const char* what() const noexcept override { return "file error"; }
  [[nodiscard]] int number() const noexcept { return number_; }
  [[nodiscard]] const std::string& path() const noexcept { return path_; }
  // Empty for the system's own text of the errno.
  [[nodiscard]] const std::string& message() const noexcept { return message_; }

 private:
  int number_;
  std::string path_;
  std::string message_;
};

// The operator interrupted the run (the host has its exception pending).
class Interrupted : public std::exception {
 public:
  [[nodiscard]] const char* what() const noexcept override { return "interrupted"; }
};

}  // namespace morvath::relquin
