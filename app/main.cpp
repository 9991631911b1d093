// meridax.exe: the desktop program.

#include "app/k310vavo_app.h"
#include "platform/ui_language.h"
#include "text/string_table.h"

namespace {
// The language is chosen before the application object does anything, so
// that every text it shows comes from the right table.
const bool g_languageChosen = (strings::selectLanguage(platform::userDefaultUiLanguage()), true);
CK310VaVoApp theApp;
}  // namespace

int main(int argc, char** argv) { return platform::AfxWinMain(theApp, argc, argv); }
