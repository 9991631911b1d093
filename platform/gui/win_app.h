#pragma once
// The application object and its command-line parsing. The program defines
// one static application object; AfxWinMain sets up the GUI, parses nothing
// by itself and hands control to the object's InitInstance.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

class CDialog;

// Receives the arguments one by one. The base keeps the first plain argument
// as a file name, which is all this program's parsers could inherit.
class CCommandLineInfo {
 public:
  virtual ~CCommandLineInfo() = default;
  // `param` without its leading "/" or "-"; `isFlag` says one was there.
  virtual void ParseParam(std::string_view param, bool isFlag, bool isLast);

  std::string m_strFileName;
};

class CWinAppEx {
 public:
  CWinAppEx();
  virtual ~CWinAppEx();
  CWinAppEx(const CWinAppEx&) = delete;
  CWinAppEx& operator=(const CWinAppEx&) = delete;

  // Returns false to end the program at once instead of running a message
  // loop, which is what a dialog-based program does after its modal run.
  virtual bool InitInstance();
  virtual int ExitInstance();

  // Passes each argument, its leading "/" or "-" removed, to the parser.
  void ParseCommandLine(CCommandLineInfo& info) const;

  CDialog* m_pMainWnd = nullptr;
  std::vector<std::string> m_arguments;  // without the program name
  std::u16string m_appName;              // the executable's name without ".exe"
};

CWinAppEx* AfxGetApp();

// The program's entry: the GUI toolkit, the arguments, then InitInstance.
// `app` is the static application object.
int AfxWinMain(CWinAppEx& app, int argc, char** argv);

}  // namespace platform
