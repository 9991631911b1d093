// meridax.exe: the desktop program.

#include <cstdio>
#include <string_view>

#include "app/k310vavo_app.h"
#include "meridax_version.h"
#include "platform/ui_language.h"
#include "text/string_table.h"

namespace {
// The language is chosen before the application object does anything, so
// that every text it shows comes from the right table.
const bool g_languageChosen = (strings::selectLanguage(platform::userDefaultUiLanguage()), true);
CK310VaVoApp theApp;
}  // namespace

int main(int argc, char** argv) {
  // Answered before any window exists, so that it works without a display.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::fputs(MERIDAX_VERSION_LINE("meridax"), stdout);
    return 0;
  }
  return platform::AfxWinMain(theApp, argc, argv);
}
