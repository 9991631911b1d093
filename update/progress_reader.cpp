/*
 * Turns the worker's shared counters and status text into a report, and a report into a bar
 * position. The counters are loaded on every call, but the text is touched only while the
 * handshake flag is set, and the flag is cleared last, after the copy.
 */
#include "update/progress_reader.h"

#include <algorithm>

#include "update/progress_state.h"

namespace update {

BarPosition barPosition(const ProgressReport& report) {
  constexpr int32_t kMostSteps = 1000;
  constexpr int32_t kBarLimit = 0xFFFF;
  if (report.runSize > 0) {
    const uint64_t bytes = std::min(report.runBytes, report.runSize);
    return {kBarLimit, static_cast<int32_t>(bytes * kBarLimit / report.runSize)};
  }
  // Above 32767 files there would be less than two steps for each, so plain file counts serve.
  if (report.fileSize == 0 || report.total <= 0 || report.total > kBarLimit / 2 || report.current < 0) {
    return {report.total, report.current};
  }
  // With 100 files each gets 655 steps; three files done and half of the fourth give 3 * 655 + 327
  // = 2292 of 65500.
  const int32_t steps = std::min(kMostSteps, kBarLimit / report.total);
  const uint64_t bytes = std::min(report.fileBytes, report.fileSize);
  const auto withinFile = static_cast<int32_t>(bytes * static_cast<uint64_t>(steps) / report.fileSize);
  return {report.total * steps, report.current * steps + withinFile};
}

ProgressReport ProgressReader::take(std::u16string& shown) {
  ProgressState& progress = progressState();
  ProgressReport report;
  report.current = progress.current.load();
  report.total = progress.total.load();
  report.fileSize = progress.fileSize.load();
  report.fileBytes = report.fileSize > 0 ? progress.fileBytes.load() : 0;
  report.fetchedBytes = report.fileSize > 0 ? progress.fileFetched.load() : 0;
  if (const auto starts = progress.runStarts(); starts && starts->back() > 0) {
    // Clamped to the last entry, the run's whole size, when `current` goes past the list.
    const size_t before = std::min(static_cast<size_t>(std::max(report.current, 0)), starts->size() - 1);
    report.runSize = starts->back();
    report.runBytes = std::min((*starts)[before] + report.fileBytes, report.runSize);
  }
  if (!progress.handshake.load()) return report;

  const std::u16string& text = progress.statusText;
  const uint32_t revision = progress.textRevision.load();
  // The revision catches a replacement at least as long as the old text, which the length alone
  // would miss.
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
