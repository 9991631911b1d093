#include "cli/manual_command.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "cli/console_window.h"
#include "cli/console_words.h"
#include "cli/transfer_figures.h"
#include "manual/manual_download.h"
#include "platform/chosen_file.h"
#include "platform/control_escapes.h"
#include "platform/utf.h"
#include "update/program_files.h"
#include "update/progress_state.h"

namespace cli {
namespace {

// The console window with the download's progress: one figure per MiB
// and the last one, rewritten in place on a terminal, on lines of their own
// otherwise.
class ManualConsoleWindow : public platform::MessageTarget {
 public:
  explicit ManualConsoleWindow(ConsoleOutput& output) : m_output(output), m_status(output) {}

  void postMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    auto& progress = update::progressState();
    if (message == update::WM_PROGRESS && !progress.handshake.load()) {
      m_currentKib = progress.current.load();
      m_totalKib = progress.total.load();
      update::ProgressReport report;
      report.current = m_currentKib;
      report.total = m_totalKib;
      m_output.progress(report);
      if (m_shownKib < 0 || m_currentKib >= m_shownKib + kStepKib) showDownload();
      return;
    }
    if (m_shownKib >= 0 && m_currentKib != m_shownKib) showDownload();
    m_shownKib = -1;
    m_status.postMessage(message, wParam, lParam);
  }

 private:
  static constexpr int32_t kStepKib = 1024;

  // In the units of the update run's live line.
  void showDownload() {
    m_shownKib = m_currentKib;
    const std::string current = byteFigure(uint64_t{1024} * static_cast<uint32_t>(m_currentKib));
    const std::string total = byteFigure(uint64_t{1024} * static_cast<uint32_t>(m_totalKib));
    m_output.counter(m_totalKib > 0 ? fill(word(Word::BytesOfSize), {current, total}) : current);
  }

  ConsoleOutput& m_output;
  ConsoleWindow m_status;
  int32_t m_shownKib = -1;  // none shown since the last status
  int32_t m_currentKib = 0;
  int32_t m_totalKib = 0;
};

// C0, DEL and C1: a line feed in a file name would print a line of the
// server's choosing after "User manual saved as".
bool isControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// A name the folder may take from the server: one component without control
// characters, and never one of the client's own programs, which a manual
// saved in the card root would otherwise replace (as the file list may not
// either).
bool isPlainFileName(const std::u16string& name) {
  return !name.empty() && name != u"." && name != u".." && name.find_first_of(u"/\\") == std::u16string::npos &&
         std::none_of(name.begin(), name.end(), isControl) &&
         !update::isProgramFile(std::filesystem::path(platform::utf16ToUtf8(name)));
}

}  // namespace

std::optional<std::filesystem::path> consoleManualFile(const std::filesystem::path& target,
                                                       const std::u16string& proposedName, platform::Person& person) {
  std::error_code error;
  std::filesystem::path file = target;
  if (std::filesystem::is_directory(target, error)) {
    if (!isPlainFileName(proposedName)) {
      person.show({platform::MessageKind::Error,
                   platform::utf8ToUtf16(fill(word(Word::ManualNameUnusable),
                                              {platform::escapeControlsInBytes(platform::utf16ToUtf8(proposedName),
                                                                               platform::LineEnds::Escape)}))});
      return std::nullopt;
    }
    file = target / platform::utf16ToUtf8(proposedName);
  }
  if (std::filesystem::exists(std::filesystem::symlink_status(file, error))) {
    const std::u16string question = platform::utf8ToUtf16(fill(word(Word::ManualReplace), {file.string()}));
    if (person.show({platform::MessageKind::Question, question}) != platform::IDYES) return std::nullopt;
  }
  return file;
}

ExitStatus runManualCommand(const std::filesystem::path& target, const update::Credentials& credentials,
                            const ManualCommandIo& io) {
  ManualConsoleWindow window(io.output);
  auto record = std::make_unique<update::JobRecord>();
  record->window = &window;
  record->serialNumber = credentials.serialNumber;
  record->password = credentials.password;

  manual::ManualServices services = manual::defaultManualServices(io.person);
  services.stallTimeout = io.stallTimeout;
  // --yes answers for a person who never saw what the name holds now.
  services.saveFile = &platform::saveOverOwnFile;
  services.chooseFile = [&](const std::u16string& proposedName) {
    return consoleManualFile(target, proposedName, io.person);
  };
  // No viewer is opened: the status has said where the manual is.
  const manual::ManualResult result = manual::manualThreadProc(std::move(record), services);
  const bool saved = result == manual::ManualResult::Saved;
  io.output.result(saved ? "saved" : "failed", saved ? kExitSuccess : kExitFailure);
  return saved ? kExitSuccess : kExitFailure;
}

}  // namespace cli
