#pragma once
// A test's stand-in for a person at a modal dialog: while one is set, the
// dialog is not shown and the answerer gives its result. Set from the test's
// thread, read on the GUI thread, hence the lock.

#include <mutex>
#include <utility>

namespace platform {

template <typename Answerer>
class DialogAnswerer {
 public:
  void set(Answerer answerer) {
    std::lock_guard lock(m_mutex);
    m_answerer = std::move(answerer);
  }
  Answerer current() const {
    std::lock_guard lock(m_mutex);
    return m_answerer;
  }

 private:
  mutable std::mutex m_mutex;
  Answerer m_answerer;  // guarded by m_mutex: tests set it from their own thread
};

}  // namespace platform
