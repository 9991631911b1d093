#pragma once
// A request the server holds until the test lets it go, so that a test can
// look at the client while the request is under way.

#include <condition_variable>
#include <mutex>

namespace testing_support {

class Gate {
 public:
  void wait() {
    std::unique_lock lock(m_mutex);
    m_arrived = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_open; });
  }
  bool arrived() {
    std::lock_guard lock(m_mutex);
    return m_arrived;
  }
  void open() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_arrived = false;
  bool m_open = false;
};

}  // namespace testing_support
