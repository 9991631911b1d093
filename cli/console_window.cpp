#include "cli/console_window.h"

#include <string_view>

#include "platform/utf.h"
#include "update/progress_state.h"

namespace cli {
namespace {

// The status text ends its lines with CR LF; a terminal wants LF.
std::string forTerminal(std::u16string_view text) {
  std::string out;
  for (char c : platform::utf16ToUtf8(text)) {
    if (c != '\r') out += c;
  }
  return out;
}

}  // namespace

void ConsoleWindow::postMessage(uint32_t message, uintptr_t, intptr_t) {
  if (message != update::WM_PROGRESS) return;
  auto& progress = update::progressState();
  // Reports of a download's progress come without the handshake and leave the
  // text alone; only a handshake hands the text over.
  if (!progress.handshake.load()) return;
  const std::u16string& status = progress.statusText;
  // Print only what was added since the last report. Within a run the text
  // only grows, so its length says what was printed: comparing or copying
  // the whole text at every report made a long run quadratic. A shorter or
  // replaced text is printed whole.
  const uint32_t revision = progress.textRevision.load();
  if (status.size() < m_shownLength || revision != m_shownRevision) m_shownLength = 0;
  m_shownRevision = revision;
  std::fputs(forTerminal(std::u16string_view(status).substr(m_shownLength)).c_str(), m_out);
  std::fflush(m_out);
  m_shownLength = status.size();
  update::acknowledgeProgress();
}

}  // namespace cli
