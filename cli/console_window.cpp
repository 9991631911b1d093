/*
 * Turns a progress message into console output: the report first, then status text not yet shown,
 * then live figures for the file on its way.
 */
#include "cli/console_window.h"

#include <string_view>

#include "cli/transfer_figures.h"
#include "update/progress_state.h"

namespace cli {

void ConsoleWindow::postMessage(uint32_t message, uintptr_t, intptr_t) {
  if (message != update::WM_PROGRESS) return;
  const update::ProgressReport report = m_reader.take(m_shown);
  m_output->progress(report);
  if (report.textTaken) m_output->status(std::u16string_view(m_shown).substr(report.newFrom));
  if (report.fileSize == 0) {
    m_fileSize = 0;
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  // A byte count below the last one means another file has begun, so the clock for its rate
  // restarts.
  if (m_fileSize == 0 || report.fileBytes < m_fileBytes) m_fileStart = now;
  m_fileSize = report.fileSize;
  m_fileBytes = report.fileBytes;
  const std::chrono::duration<double> taken = now - m_fileStart;
  m_output->liveFigures(transferFigures(report.fileBytes, report.fileSize, taken.count()));
}

}  // namespace cli
