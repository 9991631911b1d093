#include "platform/gui/win_app.h"

#include <QApplication>
#include <QFileInfo>

#include "platform/gui/dialog_units.h"
#include "platform/gui/qt_text.h"
#include "platform/gui/qt_translation.h"
#include "platform/ui_language.h"

namespace platform {
namespace {
CWinAppEx* g_app = nullptr;
}

void CCommandLineInfo::ParseParam(std::string_view param, bool isFlag, bool) {
  if (!isFlag && m_strFileName.empty()) m_strFileName = param;
}

CWinAppEx::CWinAppEx() { g_app = this; }

CWinAppEx::~CWinAppEx() {
  if (g_app == this) g_app = nullptr;
}

bool CWinAppEx::InitInstance() { return true; }

int CWinAppEx::ExitInstance() { return 0; }

void CWinAppEx::ParseCommandLine(CCommandLineInfo& info) const {
  for (size_t i = 0; i < m_arguments.size(); ++i) {
    std::string_view param = m_arguments[i];
    const bool isFlag = param.starts_with('/') || param.starts_with('-');
    if (isFlag) param.remove_prefix(1);
    info.ParseParam(param, isFlag, i + 1 == m_arguments.size());
  }
}

CWinAppEx* AfxGetApp() { return g_app; }

int AfxWinMain(CWinAppEx& app, int argc, char** argv) {
  QApplication gui(argc, argv);
  app.m_arguments.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive)) name.chop(4);
  QCoreApplication::setApplicationName(name);
  app.m_appName = fromQString(name);
  // Message boxes and other windows without a template of their own use the
  // dialog font too, so that Japanese texts get a Japanese font.
  QApplication::setFont(dialogFont(u"MS Shell Dlg", 8, platform::chosenUiLanguage()));
  // Qt's own buttons and dialogs speak the language of the string tables.
  useQtTranslation(platform::chosenUiLanguage());

  if (!app.InitInstance()) return app.ExitInstance();
  const int code = QApplication::exec();
  app.ExitInstance();
  return code;
}

}  // namespace platform
