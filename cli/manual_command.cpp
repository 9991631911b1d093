#include "cli/manual_command.h"

#include <unistd.h>

#include <memory>
#include <string_view>

#include "cli/console_window.h"
#include "cli/console_words.h"
#include "manual/manual_download.h"
#include "platform/utf.h"
#include "update/program_files.h"
#include "update/progress_state.h"

namespace cli {
namespace {

// The console window with the download's progress in KiB on lines of their
// own: one per MiB and the last figure, rewritten in place on a terminal.
class ManualConsoleWindow : public platform::MessageTarget {
 public:
  explicit ManualConsoleWindow(std::FILE* out) : m_out(out), m_status(out), m_inPlace(isatty(fileno(out))) {}

  void postMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    auto& progress = update::progressState();
    if (message == update::WM_PROGRESS && !progress.handshake.load()) {
      m_currentKib = progress.current.load();
      m_totalKib = progress.total.load();
      if (m_shownKib < 0 || m_currentKib >= m_shownKib + kStepKib) showDownload();
      return;
    }
    if (m_shownKib >= 0 && m_currentKib != m_shownKib) showDownload();
    if (m_lineOpen) std::fputc('\n', m_out);
    m_lineOpen = false;
    m_shownKib = -1;
    if (message == update::WM_PROGRESS) m_statusEndsLine = progress.statusText.ends_with(u'\n');
    m_status.postMessage(message, wParam, lParam);
  }

 private:
  static constexpr int32_t kStepKib = 1024;

  void showDownload() {
    // The status text before the download ends without a line end.
    if (m_shownKib < 0 && !m_statusEndsLine) std::fputc('\n', m_out);
    m_shownKib = m_currentKib;
    const char* start = m_inPlace ? "\r" : "";
    if (m_totalKib > 0) {
      std::fprintf(m_out, "%s%d/%d KiB", start, m_currentKib, m_totalKib);
    } else {
      std::fprintf(m_out, "%s%d KiB", start, m_currentKib);
    }
    if (!m_inPlace) std::fputc('\n', m_out);
    std::fflush(m_out);
    m_lineOpen = m_inPlace;
  }

  std::FILE* m_out;
  ConsoleWindow m_status;
  bool m_inPlace;
  bool m_lineOpen = false;
  bool m_statusEndsLine = true;
  int32_t m_shownKib = -1;  // none shown since the last status
  int32_t m_currentKib = 0;
  int32_t m_totalKib = 0;
};

// A name the folder may take from the server: one component, and never one
// of the client's own programs, which a manual saved in the card root would
// otherwise replace (as the file list may not either).
bool isPlainFileName(const std::u16string& name) {
  return !name.empty() && name != u"." && name != u".." && name.find_first_of(u"/\\") == std::u16string::npos &&
         name.find(u'\0') == std::u16string::npos &&
         !update::isProgramFile(std::filesystem::path(platform::utf16ToUtf8(name)));
}

}  // namespace

std::optional<std::filesystem::path> consoleManualFile(const std::filesystem::path& target,
                                                       const std::u16string& proposedName, platform::Person& person) {
  std::error_code error;
  std::filesystem::path file = target;
  if (std::filesystem::is_directory(target, error)) {
    if (!isPlainFileName(proposedName)) {
      person.messageBox(
          platform::MessageKind::Error,
          platform::utf8ToUtf16(fill(word(Word::ManualNameUnusable), {platform::utf16ToUtf8(proposedName)})));
      return std::nullopt;
    }
    file = target / platform::utf16ToUtf8(proposedName);
  }
  if (std::filesystem::exists(std::filesystem::symlink_status(file, error))) {
    const std::u16string question = platform::utf8ToUtf16(fill(word(Word::ManualReplace), {file.string()}));
    if (person.messageBox(platform::MessageKind::Question, question) != platform::IDYES) return std::nullopt;
  }
  return file;
}

ExitStatus runManualCommand(const std::filesystem::path& target, const update::Credentials& credentials,
                            const ManualCommandIo& io) {
  ManualConsoleWindow window(io.out);
  auto record = std::make_unique<update::JobRecord>();
  record->window = &window;
  record->serialNumber = credentials.serialNumber;
  record->password = credentials.password;

  manual::ManualServices services = manual::defaultManualServices(io.person);
  services.stallTimeout = io.stallTimeout;
  services.chooseFile = [&](const std::u16string& proposedName) {
    return consoleManualFile(target, proposedName, io.person);
  };
  // No viewer is opened: the status has said where the manual is.
  const manual::ManualResult result = manual::manualThreadProc(std::move(record), services);
  std::fflush(io.out);
  return result == manual::ManualResult::Saved ? kExitSuccess : kExitFailure;
}

}  // namespace cli
