#pragma once
// The application object: reads the command line into the main window's
// flags, shows the window modally, and ends the program when it closes.

#include "platform/gui/win_app.h"

class CK310VaVoDlg;
class CCustomCommandLineInfo;

class CK310VaVoApp : public platform::CWinAppEx {
 public:
  CK310VaVoApp();
  ~CK310VaVoApp() override;

  // Returns false once the window has closed, so the program ends instead of
  // running a message loop of its own.
  bool InitInstance() override;
  // The program's exit status.
  int ExitInstance() override;

  // Copies the parsed flags into the window before it opens.
  static void applyFlags(const CCustomCommandLineInfo& info, CK310VaVoDlg& window);

  // A batch run that found no card, as the console's failure.
  static constexpr int kExitNoCard = 1;

 private:
  int m_exitCode = 0;
};
