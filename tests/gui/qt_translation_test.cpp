// Qt's own words, the buttons of a message box and the save dialog, follow
// the UI language: the distribution's Japanese translation of Qt for
// Japanese, Qt's English for any other language.

#include "platform/gui/qt_translation.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <thread>

#include "manual/gui/manual_save_dialog.h"
#include "platform/gui/message_box.h"
#include "platform/ui_language.h"
#include "tests/gui/gui_test_support.h"

namespace {

// The button texts are searched for inside the real captions, because a Japanese caption may also
// carry its access key, as in "(&Y)". The folder text has to match exactly.
struct LanguageCase {
  uint16_t language;
  bool translated;
  QString yes, no, cancel, save, folder;
  const char* screenshot;
};

const LanguageCase kCases[] = {
    {platform::kLangEnglishUS, false, "&Yes", "&No", "Cancel", "&Save", "Folder", "qt_dialogs_en"},
    {platform::kLangJapanese, true, "はい", "いいえ", "キャンセル", "保存", "フォルダー", "qt_dialogs_ja"},
    {0x0407, false, "&Yes", "&No", "Cancel", "&Save", "Folder", "qt_dialogs_de"},  // German: no table of ours, English
};

// The order of the cases matters: German comes after Japanese, so it also proves that the Japanese
// translation is removed again when a language without one is chosen.
TEST(QtTranslation, QtsOwnWordsFollowTheUiLanguage) {
  for (const LanguageCase& c : kCases) {
    SCOPED_TRACE(c.screenshot);
    EXPECT_EQ(platform::useQtTranslation(c.language), c.translated);
    EXPECT_TRUE(QCoreApplication::translate("QPlatformTheme", "&Yes").contains(c.yes));
    EXPECT_TRUE(QCoreApplication::translate("QPlatformTheme", "Cancel").contains(c.cancel));
    // Asked again, the translation is neither lost nor installed twice.
    EXPECT_EQ(platform::useQtTranslation(c.language), c.translated);
    EXPECT_TRUE(QCoreApplication::translate("QPlatformTheme", "&No").contains(c.no));
    // The file dialogs' type column.
    EXPECT_EQ(QCoreApplication::translate("QAbstractFileIconProvider", "Folder", "All other platforms"), c.folder);
  }
  // The choice is global to the application, so the test leaves English behind for whatever runs
  // next.
  platform::useQtTranslation(platform::kLangEnglishUS);
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "&Yes"), QStringLiteral("&Yes"));
}

// A missing box or button gives a readable text in place of a null dereference, and the caller's
// comparison then fails showing it.
QString buttonText(QWidget* dialog, QDialogButtonBox::StandardButton which) {
  auto* box = dialog->findChild<QDialogButtonBox*>();
  QPushButton* button = box ? box->button(which) : nullptr;
  return button ? button->text() : QStringLiteral("(no button)");
}

TEST(QtTranslation, TheQuestionBoxAndTheSaveDialogSpeakTheLanguage) {
  for (const LanguageCase& c : kCases) {
    SCOPED_TRACE(c.screenshot);
    gui_testing::LanguageScope language(c.language);

    // Zero means no answer yet; the wait below ends when the worker stores the box's nonzero
    // result.
    std::atomic<int> answer{0};
    std::thread worker([&] { answer = platform::AfxMessageBox(platform::MessageKind::Question, u"更新しますか?"); });
    QString yes, no;
    QTimer person;
    // The box appears at some later turn of the event loop, so the timer keeps looking until it is
    // the active modal widget. It stops before pumpPending(), which would otherwise let it fire
    // again inside this handler.
    QObject::connect(&person, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      person.stop();
      gui_testing::pumpPending();
      gui_testing::saveScreenshot(box, std::string(c.screenshot) + "_question");
      yes = box->button(QMessageBox::Yes)->text();
      no = box->button(QMessageBox::No)->text();
      box->button(QMessageBox::No)->click();
    });
    person.start(5);
    const bool answered = gui_testing::pumpUntil([&] { return answer.load() != 0; });
    if (!answered) QApplication::activeModalWidget()->close();
    // The join comes before ASSERT_TRUE, which returns on failure: destroying a thread that is
    // still joinable terminates the process.
    worker.join();
    ASSERT_TRUE(answered);
    EXPECT_TRUE(yes.contains(c.yes)) << yes.toStdString();
    EXPECT_TRUE(no.contains(c.no)) << no.toStdString();

    QString save, cancel;
    manual::setSaveDialogAnswerer([&](QFileDialog& dialog) {
      dialog.setOption(QFileDialog::DontUseNativeDialog);
      dialog.show();
      gui_testing::pumpPending();
      gui_testing::saveScreenshot(&dialog, std::string(c.screenshot) + "_save");
      // The captions must be read here, while the dialog exists. The button box is found as a
      // child widget because the non-native dialog was asked for first.
      save = buttonText(&dialog, QDialogButtonBox::Save);
      cancel = buttonText(&dialog, QDialogButtonBox::Cancel);
      dialog.reject();
      return QString();
    });
    // The answerer returns an empty name, so the result has to test false, as for a person who
    // cancels.
    EXPECT_FALSE(manual::runSaveDialog(u"manual.pdf"));
    manual::setSaveDialogAnswerer(nullptr);
    EXPECT_TRUE(save.contains(c.save)) << save.toStdString();
    EXPECT_TRUE(cancel.contains(c.cancel)) << cancel.toStdString();
  }
}

}  // namespace
