// The main window as the person meets it: the fields from pass.ini, the
// opening state in both languages, the progress display, the enable states
// around a run, and whole update runs against a real server.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTimer>
#include <QtTest/QTest>
#include <atomic>
#include <future>
#include <map>
#include <thread>

#include "app/k310vavo_dlg.h"
#include "platform/gui/multi_line_edit.h"
#include "platform/gui/qt_text.h"
#include "platform/ui_language.h"
#include "platform/utf.h"
#include "resources/resource.h"
#include "tests/gui/dialog_checks.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/file_lists.h"
#include "tests/support/gate.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_card.h"
#include "tests/support/test_server.h"
#include "text/byte_figures.h"
#include "text/string_table.h"
#include "update/progress_state.h"

namespace {

using namespace resources;
using gui_testing::pumpUntil;
using testing_support::Gate;
using testing_support::Reply;

// Gives each test a card and a window that is built but not yet opened, so the test can first
// write pass.ini, choose the language or point the environment at its server.
class MainWindowTest : public ::testing::Test {
 protected:
  // This body runs before the members are destroyed, so the window still exists while the wait
  // delivers what the workers post.
  ~MainWindowTest() override {
    // A worker still running would post to a window that is gone.
    EXPECT_TRUE(gui_testing::waitForWorkers());
  }

  CK310VaVoDlg& open() {
    // An EXPECT, since gtest's ASSERT macros need a function that returns void.
    EXPECT_TRUE(window.Create());
    return window;
  }

  template <class Widget>
  Widget* item(int id) {
    // Null when the control is of another class than `Widget`. Callers use the result unchecked,
    // so the id and the class must match.
    return qobject_cast<Widget*>(window.GetDlgItem(id));
  }

  // Declared before the window, so the card is in place when the window is constructed and goes
  // away after it.
  testing_support::TempCard card;
  CK310VaVoDlg window;
};

TEST_F(MainWindowTest, FieldsShowWhatPassIniHolds) {
  struct Case {
    const char* name;
    std::string file;  // empty: no pass.ini at all
    std::u16string serial;
    std::u16string password;
  };
  // The reader takes at most 99 characters as one line. With "pass=zz" joined on, that remainder
  // counts as the second line and the real one after it is not reached, hence "zz" and not
  // "never".
  const std::string longLine = "serial=123456789" + std::string(83, 'x');  // 99 characters
  // The serial number is cut to 9 characters, so 1234567890 shows as 123456789, and the password
  // to 19 bytes, a to s. The keys are tied to their lines, serial on the first and pass on the
  // second, so swapping them leaves both fields empty. Neither CR of a CR CR LF may end up in a
  // field.
  const Case cases[] = {
      {"as the job writes it", "serial=1234567890\r\r\npass=abc\r\r\n", u"123456789", u"abc"},
      {"LF line ends", "serial=42\npass=pw\n", u"42", u"pw"},
      {"serial without value", "serial=\r\npass=pw\r\n", u"", u"pw"},
      {"password cut to 19 bytes", "serial=1\npass=abcdefghijklmnopqrstuvwxyz\n", u"1", u"abcdefghijklmnopqrs"},
      {"remainder of a long line is the second line", longLine + "pass=zz\npass=never\n", u"123456789", u"zz"},
      {"remainder without key", longLine + "yy\npass=never\n", u"123456789", u""},
      {"keys in the wrong order", "pass=pw\r\nserial=42\r\n", u"", u""},
      {"other keys", "user=42\r\npassword=pw\r\n", u"", u""},
      {"UTF-8 password", "serial=7\npass=パス\n", u"7", u"パス"},
      {"no file", "", u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempCard caseCard;
    // Written before the dialog is created, because the fields are filled on opening. The
    // fixture's own window stays closed in this test.
    if (!c.file.empty()) caseCard.write("pass.ini", c.file);
    CK310VaVoDlg dialog;
    ASSERT_TRUE(dialog.Create());
    EXPECT_EQ(dialog.GetDlgItemText(IDC_SERIAL), c.serial);
    EXPECT_EQ(dialog.GetDlgItemText(IDC_PASSWORD), c.password);
  }
}

struct Opening {
  uint16_t language;
  std::u16string title;
  // By control id, with the "&" of the access key, as GetDlgItemText returns them.
  std::map<int, std::u16string> captions;
  const char* screenshot;
};

// gtest finds this by the namespace of its argument, so it has to stay beside the type. Without it
// a failure would print the raw bytes of the struct.
void PrintTo(const Opening& opening, std::ostream* out) { *out << opening.screenshot; }

class MainWindowOpening : public MainWindowTest, public ::testing::WithParamInterface<Opening> {};

TEST_P(MainWindowOpening, ShowsCaptionsTitleAndTheNotifyBoxSelected) {
  const Opening& o = GetParam();
  // In force before open(), which fills in the texts, and until the test ends, so the next test
  // starts in English again.
  gui_testing::LanguageScope language(o.language);
  card.write("pass.ini", "serial=123456789\r\r\npass=secret\r\r\n");
  window.m_notifyFlag = 0;  // as if the person had cleared it last time
  open();

  EXPECT_EQ(window.GetWindowText(), o.title);
  // This includes the WiFi button: it is hidden, as checked below, but still has to carry its
  // text.
  for (const auto& [id, caption] : o.captions) EXPECT_EQ(window.GetDlgItemText(id), caption) << id;
  // Opening the window selects the box whatever m_notifyFlag held.
  EXPECT_EQ(window.IsDlgButtonChecked(IDC_NOTIFY), 1);
  EXPECT_FALSE(window.IsDlgItemVisible(IDC_WIFI_SETTINGS));
  EXPECT_TRUE(window.IsDlgItemVisible(IDC_DOWNLOAD_MANUAL));
  EXPECT_EQ(window.GetDlgItemText(IDC_PROGRESS_LABEL), u"");
  EXPECT_EQ(window.window()->focusWidget(), window.GetDlgItem(IDC_START_UPDATE));
  EXPECT_EQ(window.m_programPath, platform::utf8ToUtf16(QCoreApplication::applicationFilePath().toStdString()));
  EXPECT_FALSE(window.window()->windowIcon().isNull());

  // No caption may be cut off by its control.
  for (const auto& [id, caption] : o.captions) {
    // Measured in the font the control really uses, so a longer translation or a changed font that
    // no longer fits fails here.
    EXPECT_TRUE(gui_testing::captionFits(window.GetDlgItem(id), caption)) << "caption of " << id << " is clipped";
  }
  // Has to come before the key press below, which closes the window.
  gui_testing::saveScreenshot(window.window(), o.screenshot);

  // The access keys press their buttons: Alt+X is Exit.
  window.window()->activateWindow();
  // Qt lets shortcuts act only in the active window, so sending the key earlier could have no
  // effect.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.window()));
  QTest::keyClick(window.window(), Qt::Key_X, Qt::AltModifier);
  // A button pressed by its key shows itself pressed a moment first.
  EXPECT_TRUE(pumpUntil([&] { return !window.IsOpen(); }));
}

INSTANTIATE_TEST_SUITE_P(Languages, MainWindowOpening,
                         ::testing::Values(Opening{platform::kLangEnglishUS,
                                                   u"MERIDAX software update (v308)",
                                                   {{IDC_EXIT, u"E&xit"},
                                                    {IDC_START_UPDATE, u"&Start update"},
                                                    {IDC_STATUS_CAPTION, u"Status"},
                                                    {IDC_SERIAL_CAPTION, u"Serial number"},
                                                    {IDC_PASSWORD_CAPTION, u"Password"},
                                                    {IDC_NOTIFY, u"&Receive update news"},
                                                    {IDC_CHANGE_USER_INFO, u"&Change user info"},
                                                    {IDC_DOWNLOAD_MANUAL, u"&Download user manual"},
                                                    {IDC_WIFI_SETTINGS, u"&WiFi settings"}},
                                                   "main_window_en_idle"},
                                           Opening{platform::kLangJapanese,
                                                   u"MERIDAX  ｱｯﾌﾟﾃﾞｰﾄ (v308)",
                                                   {{IDC_EXIT, u"終了(&X)"},
                                                    {IDC_START_UPDATE, u"アップデートチェック(&S)"},
                                                    {IDC_STATUS_CAPTION, u"診断ソフトダウンロード:"},
                                                    {IDC_SERIAL_CAPTION, u"本体シリアルNO"},
                                                    {IDC_PASSWORD_CAPTION, u"パスワード"},
                                                    {IDC_NOTIFY, u"アップデート案内(&R)"},
                                                    {IDC_CHANGE_USER_INFO, u"登録内容変更(&C)"},
                                                    {IDC_DOWNLOAD_MANUAL, u"取扱説明書(&D)"},
                                                    {IDC_WIFI_SETTINGS, u"&WiFiの設定"}},
                                                   "main_window_ja_idle"}),
                         [](const auto& info) {
                           // Becomes part of the test's name, so it must be unique per parameter
                           // and made of letters, digits or underscores.
                           return info.param.language == platform::kLangJapanese ? "Japanese" : "English";
                         });

TEST_F(MainWindowTest, ProgressReportShowsCounterBarAndNewestLine) {
  struct Case {
    int32_t current, total;
    std::u16string label;
    int barMaximum;
  };
  // The label shows the total in full, but the bar's maximum keeps only its low 16 bits: 65546 -
  // 65536 = 10. A total of 0 is raised to 1, so the maximum does not fall below the bar's minimum.
  const Case cases[] = {
      {3, 10, u"3/10", 10},
      {3, 65536 + 10, u"3/65546", 10},
      {0, 0, u"0/0", 1},
  };
  open();
  // Counted by files: no list's sizes are known.
  update::progressState().setListSizes({});
  // Grows from case to case like the log of a real run, so the window is handed a longer text with
  // each report.
  std::u16string status;
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toQString(c.label).toStdString());
    auto& progress = update::progressState();
    status += u"Downloading file: data\\file" + c.label + u" - 5 bytes: OK\r\n";
    // The state is shared with the worker. It is filled before the thread starts and left alone
    // until the thread has been joined.
    progress.statusText = status;
    progress.current = c.current;
    progress.total = c.total;
    // A worker reports and waits until the window has taken its copy.
    std::atomic<bool> released{false};
    std::thread worker([&] {
      update::reportProgress(&window);
      released = true;
    });
    const bool handled = pumpUntil([&] { return released.load(); });
    // If the window did not take the report, the worker is still waiting for it. Acknowledging in
    // the window's place lets the join return, and the join must precede the ASSERT, which may
    // leave the function.
    if (!handled) update::acknowledgeProgress();
    worker.join();
    ASSERT_TRUE(handled);

    // Reports within one frame show together at its end.
    pumpUntil([&] { return window.GetDlgItemText(IDC_PROGRESS_LABEL) == c.label; });
    EXPECT_EQ(window.GetDlgItemText(IDC_PROGRESS_LABEL), c.label);
    EXPECT_EQ(window.GetDlgItemText(IDC_STATUS), status);
    auto* bar = item<QProgressBar>(IDC_PROGRESS);
    EXPECT_EQ(bar->minimum(), 1);
    EXPECT_EQ(bar->maximum(), c.barMaximum);
    // The value is held between 1 and the maximum: 3 of 10 stays 3, and 0 of 0 becomes 1.
    EXPECT_EQ(bar->value(), std::clamp(c.current, 1, c.barMaximum));
    auto* box = static_cast<QPlainTextEdit*>(window.GetDlgItem(IDC_STATUS));
    // With the caret at the end, the newest line is the one in view.
    EXPECT_TRUE(box->textCursor().atEnd());
  }
}

// The controls that a run disables, and those that stay as they were. The
// WiFi button is among them whether or not it is shown.
const int kDisabledDuringRun[] = {IDC_START_UPDATE,     IDC_SERIAL, IDC_PASSWORD,        IDC_NOTIFY,
                                  IDC_CHANGE_USER_INFO, IDC_EXIT,   IDC_DOWNLOAD_MANUAL, IDC_WIFI_SETTINGS};
// The counterpart of the list above: without it, a window disabled as a whole would pass the test.
const int kEnabledDuringRun[] = {IDC_STATUS, IDC_PROGRESS, IDC_PROGRESS_LABEL, IDC_STATUS_CAPTION};

TEST_F(MainWindowTest, StartUpdateHandsTheFieldsToTheJobAndLocksTheWindowUntilItEnds) {
  testing_support::TestServer server;
  testing_support::ScopedEnvironment environment;
  // Set before the click on Start update, so that the run goes to this server.
  environment.set("MERIDAX_SERVER_URL", server.baseUrl());
  gui_testing::MessageBoxRecorder boxes;
  Gate gate;
  server.on("/script/update.php", [&](const testing_support::RecordedRequest&) {
    // Holds back the reply, which stops the run at a known point. The locked window can then be
    // checked without racing against the end of the run.
    gate.wait();
    return Reply{200, "Invalid"};
  });
  card.write("pass.ini", "serial=111\npass=old\n");
  open();
  // What the person typed counts, not what pass.ini said.
  item<QLineEdit>(IDC_SERIAL)->setText(QStringLiteral("123456789"));
  item<QLineEdit>(IDC_PASSWORD)->setText(QStringLiteral("a&b"));
  QTest::mouseClick(window.GetDlgItem(IDC_NOTIFY), Qt::LeftButton);
  QTest::mouseClick(window.GetDlgItem(IDC_START_UPDATE), Qt::LeftButton);

  // The request has reached the server, so the click has been handled and the worker is in the
  // middle of its first exchange.
  ASSERT_TRUE(pumpUntil([&] { return gate.arrived(); }));
  for (int id : kDisabledDuringRun) EXPECT_FALSE(window.IsDlgItemEnabled(id)) << id;
  for (int id : kEnabledDuringRun) EXPECT_TRUE(window.IsDlgItemEnabled(id)) << id;
  // The report shows with the next batch.
  pumpUntil([&] { return window.GetDlgItemText(IDC_STATUS) == strings::lookup(strings::kConnecting); });
  EXPECT_EQ(window.GetDlgItemText(IDC_STATUS), strings::lookup(strings::kConnecting));
  EXPECT_EQ(server.requests().at(0).body, "serial=123456789&pwd=a&b&clientversion=308");

  gate.open();
  // The window unlocks when the run has ended, so the button's state tells when the results can be
  // checked.
  ASSERT_TRUE(pumpUntil([&] { return window.IsDlgItemEnabled(IDC_START_UPDATE); }));
  for (int id : kDisabledDuringRun) EXPECT_TRUE(window.IsDlgItemEnabled(id)) << id;
  // Unlocking enables the WiFi button like the others but must not show it.
  EXPECT_FALSE(window.IsDlgItemVisible(IDC_WIFI_SETTINGS));
  ASSERT_EQ(
      boxes.shown(),
      (std::vector<testing_support::ShownMessage>{{platform::MessageKind::Plain, strings::kIncorrectCredentials}}));
  // The caret waits where the person can put the failure right.
  EXPECT_EQ(window.window()->focusWidget(), window.GetDlgItem(IDC_PASSWORD));
}

TEST_F(MainWindowTest, StartWithoutCredentialsSaysSoAndSendsNothing) {
  testing_support::TestServer server;
  testing_support::ScopedEnvironment environment;
  environment.set("MERIDAX_SERVER_URL", server.baseUrl());
  gui_testing::MessageBoxRecorder boxes;
  open();
  QTest::mouseClick(window.GetDlgItem(IDC_START_UPDATE), Qt::LeftButton);
  // The order matters: the workers finish first, then the messages they left in the queue are
  // handled, among them the one that unlocks the window.
  ASSERT_TRUE(gui_testing::waitForWorkers());
  gui_testing::pumpPending();
  EXPECT_EQ(boxes.texts(), std::vector<std::u16string>{strings::lookup(strings::kNeedCredentials)});
  // The missing entries are noticed before the server is asked.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(window.IsDlgItemEnabled(IDC_START_UPDATE));
  // With both fields empty the focus goes to the first one to fill in, unlike after refused
  // credentials, where it goes to the password.
  EXPECT_EQ(window.window()->focusWidget(), window.GetDlgItem(IDC_SERIAL));
}

// The focus after a flow goes by the last message of the tables it told: a
// text of no table after it changes nothing, a later message of the tables
// does.
TEST_F(MainWindowTest, TheFocusFollowsTheLastTableMessageOfAFlow) {
  // Answers the boxes at once. Without it, show() would put up a real box and wait for a click.
  gui_testing::MessageBoxRecorder boxes;
  open();
  // Posts the message that ends a flow, without running a job, and pumps until the window has
  // handled it, so the focus is read after it has moved.
  const auto finishFlow = [&] {
    window.postMessage(update::WM_JOB_FINISHED, 0, 0);
    gui_testing::pumpPending();
    return window.window()->focusWidget();
  };
  window.show(
      {platform::MessageKind::Plain, strings::lookup(strings::kIncorrectCredentials), strings::kIncorrectCredentials});
  // Carries no string id, so the refused credentials stay the last message that counts and the
  // focus goes to the password.
  window.show({platform::MessageKind::Plain, u"Internal Error #1"});
  EXPECT_EQ(finishFlow(), window.GetDlgItem(IDC_PASSWORD));
  // This one does carry an id and takes over. A failed connection is no matter of the fields, so
  // the focus goes to Start update.
  window.show({platform::MessageKind::Plain, strings::lookup(strings::kCannotConnect), strings::kCannotConnect});
  EXPECT_EQ(finishFlow(), window.GetDlgItem(IDC_START_UPDATE));
  EXPECT_EQ(boxes.shown().size(), 3u);
}

struct RunLanguage {
  uint16_t language;
  const char* screenshot;
};

void PrintTo(const RunLanguage& run, std::ostream* out) { *out << run.screenshot; }

class MainWindowRun : public MainWindowTest, public ::testing::WithParamInterface<RunLanguage> {};

// Follows a run from the click to the finished card and stops it once, at the third file, to check
// the display half-way.
TEST_P(MainWindowRun, FullUpdateRunBringsTheCardUpToDate) {
  gui_testing::LanguageScope language(GetParam().language);
  testing_support::TestServer server;
  testing_support::ScopedEnvironment environment;
  environment.set("MERIDAX_SERVER_URL", server.baseUrl());
  gui_testing::MessageBoxRecorder boxes;

  // A large file among small ones: the bar goes by bytes, not by files.
  const std::vector<std::string> contents = {"first file", std::string(256 * 1024, 'x'), "third"};
  // The position in this list is the index by which the job asks get.php for a file.
  const std::vector<net::FileEntry> entries = {
      testing_support::makeEntry("data\\one.bin", contents[0]),
      testing_support::makeEntry("data\\sub\\two.bin", contents[1]),
      testing_support::makeEntry("three.txt", contents[2]),
  };
  // 10 + 262144 + 5 = 262159 bytes, nearly all of them in the second file.
  const uint64_t runSize = contents[0].size() + contents[1].size() + contents[2].size();
  server.reply("/script/update.php",
               Reply{200, testing_support::buildFileList(entries), {{"Set-Cookie", "sid=7; Path=/"}}});
  Gate thirdFile;
  server.on("/script/get.php", [&](const testing_support::RecordedRequest& request) {
    // The number follows a prefix of two characters. A negative one asks for no file and gets a
    // plain reply.
    const int index = std::stoi(request.body.substr(2));
    if (index < 0) return Reply{200, "bye"};
    // Only the third file waits, so the first two are complete and the figures stand still while
    // they are checked.
    if (index == 2) thirdFile.wait();
    // The content follows the two characters "BF", which must not end up in the file on the card.
    return Reply{200, "BF" + contents[static_cast<size_t>(index)]};
  });
  card.write("pass.ini", "serial=123456789\r\r\npass=secret\r\r\n");
  open();
  QTest::mouseClick(window.GetDlgItem(IDC_START_UPDATE), Qt::LeftButton);

  ASSERT_TRUE(pumpUntil([&] { return thirdFile.arrived(); }));
  // The report of the third download comes before its request.
  ASSERT_TRUE(pumpUntil([&] { return window.GetDlgItemText(IDC_STATUS).find(u"three.txt") != std::u16string::npos; }));
  // Counts finished files: the third is under way but not yet included.
  EXPECT_EQ(window.GetDlgItemText(IDC_PROGRESS_LABEL), u"2/3");
  const uint64_t through = contents[0].size() + contents[1].size();
  EXPECT_EQ(item<QProgressBar>(IDC_PROGRESS)->maximum(), 0xFFFF);
  // Once the sizes are known, the bar's range is fixed at 0xFFFF and its value is the share of
  // bytes: 262154 * 65535 / 262159 gives 65533, whereas two files of three would give 43690. The
  // product exceeds 32 bits, so it is worked out in 64.
  EXPECT_EQ(item<QProgressBar>(IDC_PROGRESS)->value(), static_cast<int>(through * 0xFFFF / runSize));
  // The line under the bar: no bytes of the third file yet, the run's bytes.
  EXPECT_EQ(window.GetDlgItemText(IDC_RUN_FIGURES), strings::runFiguresLine({.runBytes = through, .runSize = runSize}));
  // Taken while the gate is still shut, so the picture shows the same state on each run.
  gui_testing::saveScreenshot(window.window(), GetParam().screenshot);
  thirdFile.open();

  ASSERT_TRUE(pumpUntil([&] { return window.IsDlgItemEnabled(IDC_START_UPDATE); }));
  // The button can be enabled again while the worker thread is still winding down, so the thread
  // and its last messages are waited for before the card is read.
  ASSERT_TRUE(gui_testing::waitForWorkers());
  gui_testing::pumpPending();

  EXPECT_EQ(card.read("data/one.bin"), contents[0]);
  // The list names the file with backslashes. On the card it must lie in real subfolders, which
  // the run has to create.
  EXPECT_EQ(card.read("data/sub/two.bin"), contents[1]);
  EXPECT_EQ(card.read("three.txt"), contents[2]);
  // After a full run ver.dat describes the three files of the list, which is what buildVerDat
  // works out from the same entries.
  EXPECT_EQ(card.read("ver.dat"), testing_support::buildVerDat(entries));
  // The same bytes as before the run, with the CR CR LF line ends kept.
  EXPECT_EQ(card.read("pass.ini"), "serial=123456789\r\r\npass=secret\r\r\n");
  ASSERT_EQ(
      boxes.shown(),
      (std::vector<testing_support::ShownMessage>{{platform::MessageKind::Information, strings::kUpdateComplete}}));

  const std::u16string status = window.GetDlgItemText(IDC_STATUS);
  EXPECT_TRUE(status.starts_with(strings::lookup(strings::kConnecting)));
  EXPECT_TRUE(status.ends_with(strings::lookup(strings::kDownloadOk)));
  EXPECT_EQ(window.GetDlgItemText(IDC_PROGRESS_LABEL), u"3/3");
  EXPECT_EQ(item<QProgressBar>(IDC_PROGRESS)->maximum(), 0xFFFF);
  // At the end the division comes out even, so the bar stands exactly at its maximum.
  EXPECT_EQ(item<QProgressBar>(IDC_PROGRESS)->value(), 0xFFFF);
  // What the person sees is the whole log, however it was put together.
  EXPECT_EQ(static_cast<QPlainTextEdit*>(window.GetDlgItem(IDC_STATUS))->toPlainText(),
            platform::toDisplayText(update::progressState().statusText));
  // Done, the focus is back on the button, not in the log.
  EXPECT_EQ(window.window()->focusWidget(), window.GetDlgItem(IDC_START_UPDATE));
}

// Applies to the whole suite wherever its tests stand, so the failure test further down runs in
// both languages too.
INSTANTIATE_TEST_SUITE_P(Languages, MainWindowRun,
                         ::testing::Values(RunLanguage{platform::kLangEnglishUS, "main_window_en_running"},
                                           RunLanguage{platform::kLangJapanese, "main_window_ja_running"}),
                         [](const auto& info) {
                           return info.param.language == platform::kLangJapanese ? "Japanese" : "English";
                         });

}  // namespace

namespace {

// A failure's box keeps its one text and carries the cause as its details,
// in each language; its screenshot shows them opened.
TEST_P(MainWindowRun, AFailureBoxCarriesItsCauseAsDetails) {
  gui_testing::LanguageScope language(GetParam().language);
  std::string stopped;
  {
    // Started just to obtain an address of this machine. The server is gone at the end of the
    // block, so nothing listens there any more and the connection is refused instead of running
    // into a timeout.
    const testing_support::TestServer server;
    stopped = server.baseUrl();
  }
  testing_support::ScopedEnvironment environment;
  environment.set("MERIDAX_SERVER_URL", stopped);
  card.write("pass.ini", "serial=123456789\r\r\npass=pw\r\r\n");
  open();

  QString text;
  QString details;
  // No recorder is used here, so the real message box appears. The timer acts for the person from
  // inside the box's own event loop.
  QTimer person;
  QObject::connect(&person, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    // Has to come first: the pumping further down handles timers as well and would otherwise enter
    // this function again.
    person.stop();
    text = box->text();
    details = box->detailedText();
    for (QAbstractButton* button : box->buttons()) {
      if (box->buttonRole(button) == QMessageBox::ActionRole) button->click();  // "Show Details..."
    }
    // Opening the details changes the size of the box. The new layout needs a turn of the event
    // loop before the picture is taken.
    gui_testing::pumpPending();
    gui_testing::saveScreenshot(box, std::string(GetParam().screenshot) + "_cause");
    box->button(QMessageBox::Ok)->click();
  });
  person.start(5);
  QTest::mouseClick(window.GetDlgItem(IDC_START_UPDATE), Qt::LeftButton);
  // Both are needed: the stopped timer shows that the box came up, the enabled button that the run
  // behind it is over.
  ASSERT_TRUE(pumpUntil([&] { return !person.isActive() && window.IsDlgItemEnabled(IDC_START_UPDATE); }));

  EXPECT_EQ(text, platform::toQString(strings::lookup(strings::kCannotConnect)));
  // The base URL ends in a slash, so the path is joined on without one. The details start with the
  // address and curl's English text in both languages, while the text of the box itself is
  // translated. More may follow, hence startsWith.
  const QString address = QString::fromStdString(stopped + "script/update.php: ");
  EXPECT_TRUE(details.startsWith(address + QString::fromUtf8(curl_easy_strerror(CURLE_COULDNT_CONNECT))))
      << details.toStdString();
}

}  // namespace
