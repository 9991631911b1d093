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
  const update::ProgressReport report = m_reader.take(m_shown);
  if (!report.textTaken) return;
  std::fputs(forTerminal(std::u16string_view(m_shown).substr(report.newFrom)).c_str(), m_out);
  std::fflush(m_out);
}

}  // namespace cli
