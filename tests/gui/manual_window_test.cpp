// Download user manual in the main window: the controls locked while it
// runs, the save dialog as the person meets it (answered here through its
// test seam), the saved file and the desktop's open action.

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QFileDialog>
#include <QLineEdit>
#include <QProgressBar>
#include <QUrl>
#include <QtTest/QTest>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/k310vavo_dlg.h"
#include "manual/gui/manual_save_dialog.h"
#include "platform/gui/qt_text.h"
#include "platform/ui_language.h"
#include "resources/resource.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/gate.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_card.h"
#include "tests/support/test_server.h"
#include "text/string_table.h"

namespace {

using namespace resources;
using gui_testing::pumpUntil;
using testing_support::Reply;

// Both halves of a run loop over this list: startAndLookAtTheDownload() expects each control
// disabled while the PDF is held back, and waitForTheEnd() expects each enabled again.
const int kLockedDuringDownload[] = {IDC_START_UPDATE,     IDC_SERIAL, IDC_PASSWORD,       IDC_NOTIFY,
                                     IDC_CHANGE_USER_INFO, IDC_EXIT,   IDC_DOWNLOAD_MANUAL};

// Takes the desktop's open requests for files in place of a real viewer.
class OpenedFiles : public QObject {
  Q_OBJECT
 public:
  // Qt calls the handler by the name "open" through the meta-object system, so open() must stay a
  // slot, and the moc file included at the end of this source is needed. The destructor
  // unregisters the scheme because Qt would otherwise keep pointing at a destroyed object.
  OpenedFiles() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
  ~OpenedFiles() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
  std::vector<QUrl> urls;

 public slots:
  void open(const QUrl& url) { urls.push_back(url); }
};

struct Language {
  uint16_t id;
  const char* tag;
};

// GoogleTest finds this by argument-dependent lookup and prints "en" or "ja" for the parameter in
// place of its raw bytes.
void PrintTo(const Language& language, std::ostream* out) { *out << language.tag; }

class ManualWindowTest : public ::testing::TestWithParam<Language> {
 protected:
  ManualWindowTest() : language(GetParam().id) {
    environment.set("MERIDAX_SERVER_URL", server.baseUrl());
    // The script's answer carries the PDF's address after "PDF AT: ". The base URL already ends in
    // a slash, so "docs/..." is appended without one and arrives as the path served below.
    server.reply("/script/manual.php", Reply{200, "PDF AT: " + server.baseUrl() + "docs/MERIDAX_Manual.pdf"});
    // The reply is held at the gate until the test opens it, which keeps the download unfinished
    // for as long as the window is being examined.
    server.on("/docs/MERIDAX_Manual.pdf", [this](const testing_support::RecordedRequest&) {
      pdfRequested.wait();
      return Reply{200, pdf};
    });
    card.write("pass.ini", "serial=123456789\r\r\npass=secret\r\r\n");
  }
  ~ManualWindowTest() override {
    // The answerer captures locals of the test body, which are gone by now, so it is cleared
    // before anything could call it again. The workers are awaited here because the destructor's
    // body runs before the members are destroyed: server, gate and window still exist while they
    // finish.
    manual::setSaveDialogAnswerer(nullptr);
    EXPECT_TRUE(gui_testing::waitForWorkers());
  }

  std::string shot(const char* what) const { return std::string("manual_") + GetParam().tag + "_" + what; }

  // Clicks the button and checks the window while the PDF is on its way.
  void startAndLookAtTheDownload() {
    ASSERT_TRUE(window.Create());
    QTest::mouseClick(window.GetDlgItem(IDC_DOWNLOAD_MANUAL), Qt::LeftButton);
    // The request reaching the server and the status text reaching the window are separate events,
    // so each is awaited. The gate opens last; opened earlier, the download could end and unlock
    // the controls before the checks.
    ASSERT_TRUE(pumpUntil([&] { return pdfRequested.arrived(); }));
    ASSERT_TRUE(
        pumpUntil([&] { return window.GetDlgItemText(IDC_STATUS) == strings::lookup(strings::kDownloadingManual); }));
    for (int id : kLockedDuringDownload) EXPECT_FALSE(window.IsDlgItemEnabled(id)) << id;
    gui_testing::saveScreenshot(window.window(), shot("downloading"));
    pdfRequested.open();
  }

  void waitForTheEnd() {
    // The button coming back marks the end of the flow as the person sees it. Workers may still be
    // finishing then, so they are awaited and the events left in the queue are handled before the
    // final state is checked.
    ASSERT_TRUE(pumpUntil([&] { return window.IsDlgItemEnabled(IDC_DOWNLOAD_MANUAL); }));
    ASSERT_TRUE(gui_testing::waitForWorkers());
    gui_testing::pumpPending();
    for (int id : kLockedDuringDownload) EXPECT_TRUE(window.IsDlgItemEnabled(id)) << id;
    EXPECT_EQ(window.GetDlgItemText(IDC_PROGRESS_LABEL), u"0/0");
  }

  gui_testing::LanguageScope language;
  testing_support::TempCard card;
  testing_support::TestServer server;
  testing_support::ScopedEnvironment environment;
  gui_testing::MessageBoxRecorder boxes;
  OpenedFiles opened;
  testing_support::Gate pdfRequested;
  // 9 bytes of header and 204800 of filler make 204809 bytes. Divided by 1024 that is 200 with 9
  // left over, and the progress is expected to read 200/200, so the remainder is not counted.
  const std::string pdf = "%PDF-1.4\n" + std::string(200 * 1024, 'p');
  // Declared last, so it is destroyed first, while the server, the environment and the recorders
  // it relies on still exist.
  CK310VaVoDlg window;
};

TEST_P(ManualWindowTest, ProposesTheNameSavesUnderTheChosenOneAndOpensIt) {
  // Non-ASCII and without ".pdf": kept exactly as chosen.
  const std::filesystem::path target = card.root() / "取扱説明書 copy";
  manual::setSaveDialogAnswerer([&](QFileDialog& dialog) {
    EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog.nameFilters(), QStringList{QStringLiteral("PDF Document (*.pdf)")});
    // A default suffix would make Qt add ".pdf" to a name typed without one, and the target above
    // has none.
    EXPECT_TRUE(dialog.defaultSuffix().isEmpty());
    EXPECT_FALSE(dialog.testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_EQ(dialog.parentWidget(), nullptr);
    EXPECT_EQ(dialog.selectedFiles().value(0).section('/', -1), QStringLiteral("MERIDAX_Manual.pdf"));
    // The download is complete: the bar ends at the size in KiB, shown by
    // the end of the frame at the latest.
    gui_testing::pumpUntil([&] { return window.GetDlgItemText(IDC_PROGRESS_LABEL) == u"200/200"; }, 1000);
    EXPECT_EQ(window.GetDlgItemText(IDC_PROGRESS_LABEL), u"200/200");
    EXPECT_EQ(qobject_cast<QProgressBar*>(window.GetDlgItem(IDC_PROGRESS))->maximum(), 200);
    gui_testing::saveScreenshot(window.window(), shot("downloaded"));
    // Qt then builds the dialog from its own widgets, which the screenshot can capture; a native
    // dialog is drawn outside Qt.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.show();
    gui_testing::pumpPending();
    gui_testing::saveScreenshot(&dialog, shot("save_dialog"));
    return QString::fromStdString(target.string());
  });
  startAndLookAtTheDownload();
  waitForTheEnd();

  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of 200 KB.
  EXPECT_TRUE(card.read(target.filename()) == pdf);
  ASSERT_EQ(opened.urls.size(), 1u);
  EXPECT_EQ(opened.urls[0], QUrl::fromLocalFile(QString::fromStdString(target.string())));
  EXPECT_TRUE(boxes.shown().empty());
  EXPECT_EQ(std::filesystem::current_path(), card.root());
  gui_testing::saveScreenshot(window.window(), shot("saved"));
}

TEST_P(ManualWindowTest, CancellingTheSaveDialogResetsTheProgressAndUnlocksTheWindow) {
  // An empty string stands for a cancelled dialog, so nothing may be saved or opened.
  manual::setSaveDialogAnswerer([](QFileDialog&) { return QString(); });
  startAndLookAtTheDownload();
  waitForTheEnd();
  EXPECT_TRUE(opened.urls.empty());
  EXPECT_TRUE(boxes.shown().empty());
  // The bar has to stand at its minimum. QProgressBar::reset() is not the same thing: it leaves
  // the value one below the minimum.
  EXPECT_EQ(qobject_cast<QProgressBar*>(window.GetDlgItem(IDC_PROGRESS))->value(),
            qobject_cast<QProgressBar*>(window.GetDlgItem(IDC_PROGRESS))->minimum());
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(card.root())) ++files;
  EXPECT_EQ(files, 1u);  // pass.ini alone
}

// A desktop without any handler for PDFs (no xdg-open on the path): the
// worker's open request comes back and the program goes on.
TEST(ManualOpenAction, ComesBackWhenTheDesktopHasNoHandler) {
  testing_support::TempCard card;
  card.write("manual.pdf", "%PDF");
  testing_support::ScopedEnvironment environment;
  // The path now holds just the card's directory, where manual.pdf is the one file, so no opener
  // program can be found.
  environment.set("PATH", card.root().string());
  std::atomic<bool> done = false;
  std::thread worker([&] {
    manual::openWithDesktop(card.root() / "manual.pdf");
    done = true;
  });
  // Events are handled while the worker runs, since a call that needs the GUI thread would hang if
  // this thread went straight to join().
  EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
  worker.join();
}

INSTANTIATE_TEST_SUITE_P(Languages, ManualWindowTest,
                         ::testing::Values(Language{platform::kLangEnglishUS, "en"},
                                           Language{platform::kLangJapanese, "ja"}),
                         [](const auto& info) { return std::string(info.param.tag); });

}  // namespace

#include "manual_window_test.moc"
