/*
 * Gathers reports under one mutex until the display drains them: the counters keep just the last
 * report, while the text's tails add up.
 */
#include "update/progress_batch.h"

#include <utility>

namespace update {

bool ProgressBatch::take() {
  std::lock_guard lock(m_mutex);
  const bool wasEmpty = !m_pending.any;
  m_pending.any = true;
  m_pending.latest = m_reader.take(m_taken);
  if (m_pending.latest.textTaken) {
    // A text taken whole outdates the tails gathered so far; later tails still append to it.
    if (m_pending.latest.newFrom == 0) {
      m_pending.text = m_taken;
      m_pending.textReplaced = true;
    } else {
      m_pending.text.append(m_taken, m_pending.latest.newFrom);
    }
  }
  return wasEmpty;
}

ProgressBatch::Batch ProgressBatch::drain() {
  std::lock_guard lock(m_mutex);
  return std::exchange(m_pending, Batch{});
}

std::u16string ProgressBatch::wholeText() const {
  std::lock_guard lock(m_mutex);
  return m_taken;
}

}  // namespace update
