#include "platform/gui/qt_translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

#include "platform/ui_language.h"

namespace platform {
namespace {

// The file dialogs' type column asks a context that Debian's Japanese
// catalogue of this Qt lacks, so a Japanese dialog said "Folder"; these few
// words fill that gap and leave everything else to the catalogue.
class MissingJapaneseWords : public QTranslator {
 public:
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* source, const char*, int) const override {
    if (qstrcmp(context, "QAbstractFileIconProvider") != 0) return {};
    if (qstrcmp(source, "Folder") == 0) return QStringLiteral("フォルダー");
    if (qstrcmp(source, "Drive") == 0) return QStringLiteral("ドライブ");
    if (qstrcmp(source, "Unknown") == 0) return QStringLiteral("不明");
    return {};
  }
};

// Kept for the program's life once loaded; taken out of the application
// again when the language turns away from Japanese.
std::unique_ptr<QTranslator> g_japanese;
MissingJapaneseWords g_missingWords;
bool g_installed = false;

}  // namespace

bool useQtTranslation(uint16_t language) {
  if (language != kLangJapanese) {
    if (g_installed) {
      QCoreApplication::removeTranslator(g_japanese.get());
      QCoreApplication::removeTranslator(&g_missingWords);
    }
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
  if (g_installed) QCoreApplication::installTranslator(&g_missingWords);
  return g_installed;
}

}  // namespace platform
