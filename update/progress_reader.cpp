#include "update/progress_reader.h"

#include "update/progress_state.h"

namespace update {

ProgressReport ProgressReader::take(std::u16string& shown) {
  ProgressState& progress = progressState();
  ProgressReport report;
  report.current = progress.current.load();
  report.total = progress.total.load();
  if (!progress.handshake.load()) return report;

  const std::u16string& text = progress.statusText;
  const uint32_t revision = progress.textRevision.load();
  if (text.size() < m_taken || shown.size() != m_taken || revision != m_revision) {
    shown = text;
    report.newFrom = 0;
  } else {
    shown.append(text, m_taken);
    report.newFrom = m_taken;
  }
  m_taken = text.size();
  m_revision = revision;
  report.textTaken = true;
  // The copy is taken: the worker may go on writing its text.
  acknowledgeProgress();
  return report;
}

}  // namespace update
