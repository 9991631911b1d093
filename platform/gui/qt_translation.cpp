#include "platform/gui/qt_translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

#include "platform/ui_language.h"

namespace platform {
namespace {

// Kept for the program's life once loaded; taken out of the application
// again when the language turns away from Japanese.
std::unique_ptr<QTranslator> g_japanese;
bool g_installed = false;

}  // namespace

bool useQtTranslation(uint16_t language) {
  if (language != kLangJapanese) {
    if (g_installed) QCoreApplication::removeTranslator(g_japanese.get());
    g_installed = false;
    return false;
  }
  if (g_installed) return true;
  if (!g_japanese) {
    auto translator = std::make_unique<QTranslator>();
    // Without the file (the translations package missing) Qt's English stays.
    if (!translator->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
      return false;
    }
    g_japanese = std::move(translator);
  }
  g_installed = QCoreApplication::installTranslator(g_japanese.get());
  return g_installed;
}

}  // namespace platform
