#pragma once
// What a call on the card or the file system gives back: its value, or the
// system's reason it failed. The reason travels with the answer rather than
// in errno, which any close or destructor between the failure and its reader
// may overwrite.

#include <cassert>
#include <cerrno>
#include <optional>
#include <utility>

namespace platform {

// A failure and the errno value that explains it.
struct Failure {
  int error = 0;
};

// The failure that errno tells of at this moment: taken right at the failed
// call, before anything else can change errno.
inline Failure lastFailure() { return Failure{errno}; }

template <typename T>
class [[nodiscard]] Result {
 public:
  // Implicit both ways, so that a function returns its value or its failure
  // as it is.
  Result(T value) : m_value(std::move(value)) {}
  Result(Failure failure) : m_error(failure.error) {}

  bool ok() const { return m_value.has_value(); }
  explicit operator bool() const { return ok(); }
  // The reason of a failure; 0 for a value.
  int error() const { return m_error; }
  Failure failure() const { return Failure{m_error}; }

  T& operator*() {
    assert(ok());
    return *m_value;
  }
  const T& operator*() const {
    assert(ok());
    return *m_value;
  }
  T* operator->() { return &**this; }
  const T* operator->() const { return &**this; }

  // The value, or nothing where the reason of a failure does not matter to
  // the caller (a cache, a look that is allowed to miss).
  std::optional<T> orNothing() && { return std::move(m_value); }

 private:
  std::optional<T> m_value;
  int m_error = 0;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : m_failed(true), m_error(failure.error) {}

  bool ok() const { return !m_failed; }
  explicit operator bool() const { return ok(); }
  int error() const { return m_error; }
  Failure failure() const { return Failure{m_error}; }

 private:
  bool m_failed = false;
  int m_error = 0;
};

// Success, or the failure errno tells of when `succeeded` is false; for
// system calls that answer with a flag.
inline Result<void> resultOf(bool succeeded) {
  if (succeeded) return {};
  return lastFailure();
}

}  // namespace platform
