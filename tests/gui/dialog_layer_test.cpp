// The dialog layer on its own: a template turned into widgets, data exchange,
// commands, posted messages, message boxes from workers, control texts and the
// multi-line edit's way of growing.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <atomic>
#include <thread>

#include "platform/gui/cdialog.h"
#include "platform/gui/message_box.h"
#include "platform/gui/multi_line_edit.h"
#include "platform/gui/qt_text.h"
#include "platform/ui_language.h"
#include "resources/resource.h"
#include "tests/gui/dialog_checks.h"
#include "tests/gui/gui_test_support.h"
#include "text/gui/control_texts.h"
#include "text/string_table.h"

namespace {

using namespace resources;
using gui_testing::pumpPending;
using gui_testing::pumpUntil;

// Dialog 102 with a few bound fields and the message map open to the test.
class TestDialog : public platform::CDialog {
 public:
  TestDialog() : CDialog(IDD_K310VAVO_DIALOG) {}

  std::u16string status, serial, password;
  int check = 0;
  // Counts the exchanges that read the controls into the fields, not those that write the fields
  // out, so that a test can see whether closing the dialog took over the person's input.
  int exchangesFromControls = 0;

  using CDialog::onCommand;
  using CDialog::onMessage;

 protected:
  void DoDataExchange(platform::CDataExchange* pDX) override {
    if (pDX->m_bSaveAndValidate) ++exchangesFromControls;
    DDX_Text(pDX, IDC_STATUS, status);
    DDX_Text(pDX, IDC_SERIAL, serial);
    DDX_Text(pDX, IDC_PASSWORD, password);
    DDX_Check(pDX, IDC_NOTIFY, check);
  }
};

TEST(DialogLayer, TabKeyVisitsTheTabStopsInResourceOrder) {
  TestDialog dialog;
  ASSERT_TRUE(dialog.Create());
  // The walk starts at Exit and so does the expected list. The captions must not turn up in it,
  // since Tab does not stop at them.
  EXPECT_EQ(gui_testing::tabStops(dialog, IDC_EXIT),
            (std::vector<int>{IDC_EXIT, IDC_START_UPDATE, IDC_STATUS, IDC_SERIAL, IDC_PASSWORD, IDC_NOTIFY,
                              IDC_CHANGE_USER_INFO, IDC_DOWNLOAD_MANUAL, IDC_WIFI_SETTINGS}));
  EXPECT_EQ(qobject_cast<QLineEdit*>(dialog.GetDlgItem(IDC_PASSWORD))->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(qobject_cast<QPushButton*>(dialog.GetDlgItem(IDC_START_UPDATE))->isDefault());
}

TEST(DialogLayer, ControlsKeepTheirPlacesInsideTheWindowInBothFonts) {
  for (uint16_t language : {platform::kLangEnglishUS, platform::kLangJapanese}) {
    SCOPED_TRACE(language);
    // Selected before the dialog is built, as Create() makes the widgets and their font for the
    // language then in force.
    gui_testing::LanguageScope scope(language);
    TestDialog dialog;
    ASSERT_TRUE(dialog.Create());
    const QRect client = dialog.window()->rect();
    const auto& controls = dialog.dialogTemplate()->controls;
    for (size_t i = 0; i < controls.size(); ++i) {
      const QRect a = dialog.GetDlgItem(controls[i].id)->geometry();
      EXPECT_TRUE(client.contains(a)) << controls[i].id;
      // Starting at i + 1 compares each pair once and spares a control the comparison with itself.
      for (size_t j = i + 1; j < controls.size(); ++j) {
        EXPECT_FALSE(a.intersects(dialog.GetDlgItem(controls[j].id)->geometry()))
            << controls[i].id << " overlaps " << controls[j].id;
      }
    }
    // A dialog unit is a quarter of the font's average letter, an eighth of
    // its height: the window's size follows the font.
    const platform::BaseUnits units = dialog.baseUnits();
    // The template is 300 by 211 units. With base units of 8 by 16 pixels, that makes 300 * 8 / 4
    // = 600 by 211 * 16 / 8 = 422 pixels. The tolerance of one pixel leaves room for rounding.
    EXPECT_NEAR(client.width(), 300 * units.x / 4.0, 1.0);
    EXPECT_NEAR(client.height(), 211 * units.y / 8.0, 1.0);
    // If the vertical unit were smaller than the font's height, rows laid out in dialog units
    // would be too low for their text.
    EXPECT_GE(units.y, QFontMetrics(dialog.window()->font()).height());
  }
}

TEST(DialogLayer, DataExchangeCarriesFieldsBothWays) {
  TestDialog dialog;
  ASSERT_TRUE(dialog.Create());
  dialog.status = u"first line\r\nzweite Zeile\r\n";
  dialog.serial = u"123456789";
  dialog.password = u"パスワード";
  dialog.check = 1;
  // False writes the fields to the controls, true further down reads them back. The CR LF of the
  // field becomes a plain LF in the widget.
  dialog.UpdateData(false);

  auto* status = static_cast<QPlainTextEdit*>(dialog.GetDlgItem(IDC_STATUS));
  EXPECT_EQ(status->toPlainText(), QStringLiteral("first line\nzweite Zeile\n"));
  EXPECT_EQ(qobject_cast<QLineEdit*>(dialog.GetDlgItem(IDC_PASSWORD))->text(), QStringLiteral("パスワード"));
  EXPECT_TRUE(qobject_cast<QCheckBox*>(dialog.GetDlgItem(IDC_NOTIFY))->isChecked());

  // The person edits; the fields learn of it only at the next exchange.
  // The status box is the run's log: it takes no typing.
  auto* serial = qobject_cast<QLineEdit*>(dialog.GetDlgItem(IDC_SERIAL));
  serial->clear();
  QTest::keyClicks(serial, QStringLiteral("98765"));
  // The box was checked by the exchange above, so this click clears it, and `check` must read 0
  // after the next exchange.
  QTest::mouseClick(dialog.GetDlgItem(IDC_NOTIFY), Qt::LeftButton);
  status->setFocus();
  // Focus and a caret at the end give the keys their best chance to change the text. If the box
  // took typing, "typed" less its last letter would show up in `status` below.
  status->moveCursor(QTextCursor::End);
  QTest::keyClicks(status, QStringLiteral("typed"));
  QTest::keyClick(status, Qt::Key_Backspace);
  EXPECT_EQ(dialog.serial, u"123456789");

  dialog.UpdateData(true);
  EXPECT_EQ(dialog.serial, u"98765");
  EXPECT_EQ(dialog.check, 0);
  EXPECT_EQ(dialog.password, u"パスワード");
  // The line ends come back as CR LF although the widget holds LF, so a round trip leaves the
  // field as it was.
  EXPECT_EQ(dialog.status, u"first line\r\nzweite Zeile\r\n");
  // Its text can still be selected, to be copied.
  QTest::keyClick(status, Qt::Key_A, Qt::ControlModifier);
  // Qt hands out the paragraph breaks of a selection as U+2029, not as LF.
  EXPECT_EQ(status->textCursor().selectedText(), QStringLiteral("first line\u2029zweite Zeile\u2029"));
}

TEST(DialogLayer, OkExchangesBeforeClosingAndCancelDoesNot) {
  struct Case {
    const char* name;
    std::function<void(TestDialog&)> close;
    intptr_t result;
    int exchanges;
  };
  const Case cases[] = {
      {"button 1", [](TestDialog& d) { QTest::mouseClick(d.GetDlgItem(IDC_EXIT), Qt::LeftButton); }, platform::IDOK, 1},
      {"Esc", [](TestDialog& d) { QTest::keyClick(d.window(), Qt::Key_Escape); }, platform::IDCANCEL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDialog dialog;
    int starts = 0;
    dialog.onCommand(IDC_START_UPDATE, [&] { ++starts; });
    // DoModal() does not return until the dialog closes, so the clicks are queued beforehand and
    // run inside its event loop. The captured locals outlive that call.
    QTimer::singleShot(0, [&] {
      QTest::mouseClick(dialog.GetDlgItem(IDC_START_UPDATE), Qt::LeftButton);
      c.close(dialog);
    });
    EXPECT_EQ(dialog.DoModal(), c.result);
    EXPECT_EQ(starts, 1);
    // Start update was clicked in both cases, so the count also shows that a command by itself
    // reads no fields: the one exchange after OK belongs to the closing.
    EXPECT_EQ(dialog.exchangesFromControls, c.exchanges);
    EXPECT_EQ(dialog.window(), nullptr);  // the window is gone after the modal run
  }
}

TEST(DialogLayer, PostedMessagesArriveInOrderFromAnyThreadAndStopWithTheWindow) {
  constexpr uint32_t kMessage = platform::WM_USER + 40;
  constexpr int kPerThread = 400;
  TestDialog dialog;
  // Has no lock: the handler is expected to run on this thread while it pumps, not on the threads
  // that post.
  std::vector<uintptr_t> received;
  dialog.onMessage(kMessage, [&](uintptr_t wParam, intptr_t) {
    received.push_back(wParam);
    return 0;
  });
  ASSERT_TRUE(dialog.Create());

  auto poster = [&dialog](uintptr_t thread) {
    // The sender goes into the upper bits and its running number into the lower 16: message 5 of
    // thread 2 travels as 0x20005. kPerThread has to stay within 16 bits for this.
    for (uintptr_t i = 0; i < kPerThread; ++i) platform::postMessage(&dialog, kMessage, thread << 16 | i, 0);
  };
  std::thread first(poster, 1), second(poster, 2);
  // Both threads are joined before anything is pumped, so posting must not wait for the handler,
  // or the test would hang here.
  first.join();
  second.join();
  ASSERT_TRUE(pumpUntil([&] { return received.size() == 2 * kPerThread; }));

  // Indexed by thread number. The threads are 1 and 2, so entry 0 stays unused.
  std::vector<uintptr_t> next(3, 0);
  for (uintptr_t value : received) {
    const uintptr_t thread = value >> 16;
    // Order is promised per sender only. The two threads' messages may mix in any way, but the
    // numbers of one thread must run 0, 1, 2 and so on without a gap or a repeat.
    EXPECT_EQ(value & 0xFFFF, next[thread]++) << "from thread " << thread;
  }

  // Once the dialog has ended, a further message must not reach the handler. Pumping gives a
  // wrongly queued one the chance to arrive before the count is checked.
  dialog.EndDialog(0);
  dialog.postMessage(kMessage, 0, 0);
  pumpPending();
  EXPECT_EQ(received.size(), 2u * kPerThread);
}

TEST(DialogLayer, MessageBoxesFromAWorkerWaitForTheAnswer) {
  struct Case {
    platform::MessageKind kind;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton press;
    int answer;
  };
  const Case cases[] = {
      {platform::MessageKind::Plain, QMessageBox::NoIcon, QMessageBox::Ok, QMessageBox::Ok, platform::IDOK},
      {platform::MessageKind::Warning, QMessageBox::Warning, QMessageBox::Ok, QMessageBox::Ok, platform::IDOK},
      {platform::MessageKind::Information, QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok, platform::IDOK},
      {platform::MessageKind::Error, QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok, platform::IDOK},
      {platform::MessageKind::Question, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes,
       platform::IDYES},
      {platform::MessageKind::Question, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
       platform::IDNO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    // Zero stands for "no answer yet". That works because none of the expected answers is zero,
    // and the wait below relies on it.
    std::atomic<int> answer{0};
    std::thread worker([&] { answer = platform::AfxMessageBox(c.kind, u"更新しますか? Update?"); });

    // The box runs its own event loop; the person's click comes from inside it.
    QString text;
    QMessageBox::Icon icon{};
    QMessageBox::StandardButtons buttons;
    int answerWhileShown = -1;
    QTimer person;
    QObject::connect(&person, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      // Stopped before the click, so that a later tick cannot press a button a second time. Ticks
      // that come before the box is up find no modal widget and return.
      person.stop();
      text = box->text();
      icon = box->icon();
      buttons = box->standardButtons();
      // Read before the click: a value other than zero here would mean that the worker had gone on
      // without the person.
      answerWhileShown = answer.load();
      box->button(c.press)->click();
    });
    person.start(5);
    const bool answered = pumpUntil([&] { return answer.load() != 0; });
    // Closing the box lets the worker return, since the join would otherwise wait for it without
    // end.
    if (!answered) QApplication::activeModalWidget()->close();
    // The join has to come before the ASSERT, which leaves the function on failure: destroying a
    // thread that is still joinable ends the whole program.
    worker.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(text, QStringLiteral("更新しますか? Update?"));
    EXPECT_EQ(icon, c.icon);
    EXPECT_EQ(buttons, c.buttons);
    EXPECT_EQ(answerWhileShown, 0);  // the worker was still waiting
    EXPECT_EQ(answer.load(), c.answer);
  }
}

TEST(DialogLayer, ApplyControlTextsSkipsMissingControlsAndStopsAtStringZero) {
  gui_testing::LanguageScope japanese(platform::kLangJapanese);
  TestDialog dialog;
  ASSERT_TRUE(dialog.Create());
  for (int id : {IDC_EXIT, IDC_START_UPDATE, IDC_STATUS_CAPTION, IDC_SERIAL_CAPTION}) {
    // A marker text in the four controls shows afterwards which of them the table reached.
    dialog.SetDlgItemText(id, u"untouched");
  }
  const strings::ControlText table[] = {
      {IDC_EXIT, strings::kExit},
      {4242, strings::kStartUpdate},
      {-1, strings::kSerialNumber},
      {IDC_STATUS_CAPTION, strings::kStatus},
      {IDC_START_UPDATE, strings::kNoText},
      {IDC_SERIAL_CAPTION, strings::kSerialNumber},
      {0, strings::kNoText},
  };
  // The rows for 4242 and -1 must not end the walk: the status caption after them still changes.
  // The row with kNoText does end it, so Start update keeps its marker, and so does the serial
  // caption, although its row names a real control and a real text.
  strings::applyControlTexts(dialog, table);
  EXPECT_EQ(dialog.GetDlgItemText(IDC_EXIT), u"終了");
  EXPECT_EQ(dialog.GetDlgItemText(IDC_STATUS_CAPTION), u"診断ソフトダウンロード:");
  EXPECT_EQ(dialog.GetDlgItemText(IDC_START_UPDATE), u"untouched");
  EXPECT_EQ(dialog.GetDlgItemText(IDC_SERIAL_CAPTION), u"untouched");
}

TEST(MultiLineEdit, GrowingTextShowsTheSameAsSettingItWhole) {
  using Set = platform::MultiLineEdit::LastSet;
  struct Step {
    std::u16string text;
    Set how;
  };
  // The steps build on one another, as the same edit goes through them in order. A text that
  // continues the one before is appended, the same text again changes nothing, and a shorter or
  // different one replaces the whole.
  const Step steps[] = {
      {u"Connecting to server.. \r\n", Set::Replaced},
      {u"Connecting to server.. \r\nDownloading file: a.bin", Set::Appended},
      {u"Connecting to server.. \r\nDownloading file: a.bin - 3 bytes: OK\r\n", Set::Appended},
      {u"Connecting to server.. \r\nDownloading file: a.bin - 3 bytes: OK\r\n", Set::Unchanged},
      {u"サーバーに接続しています... \r\n", Set::Replaced},  // a new run starts over
      {u"サーバーに接続しています... \r", Set::Replaced},
      // The tail would begin with the LF of a CR LF already half shown.
      {u"サーバーに接続しています... \r\nx", Set::Replaced},
      {u"", Set::Replaced},
  };
  platform::MultiLineEdit edit;
  for (const Step& step : steps) {
    SCOPED_TRACE(platform::toQString(step.text).toStdString());
    edit.setWindowText(step.text);
    EXPECT_EQ(edit.lastSet(), step.how);
    // A new edit given the text in one go serves as the reference, so an appended tail that went
    // wrong shows as a difference even where lastSet() is as expected.
    platform::MultiLineEdit fresh;
    fresh.setWindowText(step.text);
    EXPECT_EQ(edit.toPlainText(), fresh.toPlainText());
    EXPECT_EQ(edit.windowText(), step.text);
  }
}

TEST(MultiLineEdit, TextThePersonTypedIsReplacedNotExtended) {
  platform::MultiLineEdit edit;
  edit.setWindowText(u"one\r\n");
  edit.moveCursor(QTextCursor::End);
  QTest::keyClicks(&edit, QStringLiteral("typed"));
  EXPECT_EQ(edit.windowText(), u"one\r\ntyped");

  // The new text does continue the one last set, but not the one now shown. Adding just the tail
  // "two" would leave "typedtwo" on the second line, so the edit must go by its present content.
  edit.setWindowText(u"one\r\ntwo\r\n");
  EXPECT_EQ(edit.lastSet(), platform::MultiLineEdit::LastSet::Replaced);
  EXPECT_EQ(edit.toPlainText(), QStringLiteral("one\ntwo\n"));
}

}  // namespace
