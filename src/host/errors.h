// The host's exception kinds. Callers distinguish them as the host does ("catches only
// KeyError", "catches any ordinary error"), so every error the system raises derives from
// Exception, and what() is the host's str() of the exception.
#pragma once

#include <exception>
#include <string>

#include "host/value.h"

namespace zolmo::host {

class Exception : public std::exception {
 public:
  explicit Exception(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const noexcept { return text_; }
  // The host's class name, as tracebacks and "<kind>: <text>" lines show it.
  virtual const char* type_name() const noexcept { return "Exception"; }

 private:
  std::string text_;
};

#define ZOLMO_HOST_ERROR(Name, Base)                           \
  class Name : public Base {                                   \
   public:                                                     \
    using Base::Base;                                          \
    const char* type_name() const noexcept override { return #Name; } \
  };

ZOLMO_HOST_ERROR(TypeError, Exception)
ZOLMO_HOST_ERROR(ValueError, Exception)
ZOLMO_HOST_ERROR(AttributeError, Exception)
ZOLMO_HOST_ERROR(LookupError, Exception)
ZOLMO_HOST_ERROR(IndexError, LookupError)
ZOLMO_HOST_ERROR(ArithmeticError, Exception)
ZOLMO_HOST_ERROR(ZeroDivisionError, ArithmeticError)
ZOLMO_HOST_ERROR(OverflowError, ArithmeticError)
ZOLMO_HOST_ERROR(RuntimeError, Exception)
ZOLMO_HOST_ERROR(MemoryError, Exception)
ZOLMO_HOST_ERROR(NotImplementedError, RuntimeError)
ZOLMO_HOST_ERROR(OSError, Exception)
ZOLMO_HOST_ERROR(FileNotFoundError, OSError)
ZOLMO_HOST_ERROR(TimeoutError, OSError)
ZOLMO_HOST_ERROR(ConnectionError, OSError)
ZOLMO_HOST_ERROR(ImportError, Exception)
ZOLMO_HOST_ERROR(ModuleNotFoundError, ImportError)
ZOLMO_HOST_ERROR(SyntaxError, Exception)

#undef ZOLMO_HOST_ERROR

// Bytes that are not UTF-8; `line` is the 1-based line of the first bad byte, which the
// host's text leaves out.
class UnicodeDecodeError : public ValueError {
 public:
  UnicodeDecodeError(std::string text, std::size_t line) : ValueError(std::move(text)), line_(line) {}
  std::size_t line() const noexcept { return line_; }
  const char* type_name() const noexcept override { return "UnicodeDecodeError"; }

 private:
  std::size_t line_;
};

// KeyError's text is the repr of the missing key: str(KeyError('a')) is "'a'".
class KeyError : public LookupError {
 public:
  explicit KeyError(const Value& key);
  const Value& key() const noexcept { return key_; }
  const char* type_name() const noexcept override { return "KeyError"; }

 private:
  Value key_;
};

// The OSError of a failed system call on `path`, as the host raises it: "[Errno 2] No such
// file or directory: 'x.mod'" (no ": '<path>'" when `path` is empty), as FileNotFoundError
// for ENOENT.
[[noreturn]] void raise_os_error(int error_number, const std::string& path);

}  // namespace zolmo::host
