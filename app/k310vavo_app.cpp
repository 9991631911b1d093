#include "app/k310vavo_app.h"

#include <filesystem>
#include <memory>
#include <optional>

#include "app/card_choice.h"
#include "app/custom_command_line_info.h"
#include "app/k310vavo_dlg.h"
#include "platform/gui/worker_thread.h"
#include "platform/module_path.h"
#include "platform/utf.h"
#include "update/command_line.h"

CK310VaVoApp::CK310VaVoApp() = default;
CK310VaVoApp::~CK310VaVoApp() = default;

int CK310VaVoApp::ExitInstance() { return m_exitCode; }

void CK310VaVoApp::applyFlags(const CCustomCommandLineInfo& info, CK310VaVoDlg& window) {
  if (info.m_flags.eFlag) {
    window.m_autoStart = true;
    window.m_swapAtStart = true;
  }
  if (info.m_flags.bFlag) {
    window.m_autoStart = true;
    window.m_batch = true;
  }
}

bool CK310VaVoApp::InitInstance() {
  // Qt's widgets, the progress bar and the rich text control included, need
  // no library to be loaded first.
  CWinAppEx::InitInstance();

  // The card first, before any window or worker: every flow finds its files
  // in the working directory. Its folder is taken out of the arguments, so
  // that a folder named "b" or "e" is never read as a flag; the flags come
  // next, since a batch run may ask nobody for the card.
  const std::optional<std::filesystem::path> named = update::takeCardOption(m_arguments);
  auto parser = std::make_unique<CCustomCommandLineInfo>();
  ParseCommandLine(*parser);
  const std::filesystem::path programFile = platform::utf16ToUtf8(platform::moduleFileName());
  const std::optional<update::Card> card = chooseWindowCard(named, programFile, parser->m_flags.bFlag);
  if (!card) {
    // A batch run that found no card failed; a person who cancelled the
    // chooser did not.
    m_exitCode = parser->m_flags.bFlag ? kExitNoCard : 0;
    return false;
  }

  auto window = std::make_unique<CK310VaVoDlg>();
  m_pMainWnd = window.get();
  applyFlags(*parser, *window);
  window->m_card = card;

  window->DoModal();

  // Esc also closes the window while a worker runs. The worker holds the
  // window's handle and may be inside a transfer, so the window must not be
  // destroyed under it: the program ends right here instead.
  platform::endProcessIfWorkersRun(0);

  m_pMainWnd = nullptr;
  parser.reset();
  window.reset();
  return false;
}
