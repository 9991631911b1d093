/*
 * Stores each post and any status text it brings under one mutex, on the thread that posts; the
 * readers return copies, so a test may look while the worker runs.
 */
#include "tests/support/recording_window.h"

#include "update/progress_state.h"

namespace testing_support {

void RecordingWindow::postMessage(uint32_t message, uintptr_t wParam, intptr_t) {
  std::lock_guard lock(m_mutex);
  m_posted.push_back({message, wParam});
  // A progress post for which the reader takes no text adds no snapshot.
  if (message == update::WM_PROGRESS && m_reader.take(m_status).textTaken) m_snapshots.push_back(m_status);
}

std::vector<PostedMessage> RecordingWindow::posted() const {
  std::lock_guard lock(m_mutex);
  return m_posted;
}

std::vector<std::u16string> RecordingWindow::statusSnapshots() const {
  std::lock_guard lock(m_mutex);
  return m_snapshots;
}

std::u16string RecordingWindow::lastStatus() const {
  std::lock_guard lock(m_mutex);
  return m_snapshots.empty() ? std::u16string() : m_snapshots.back();
}

}  // namespace testing_support
