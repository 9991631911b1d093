// The registration form as the person meets it, and the main window's Change
// user info with its transfers running beside the window.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLineEdit>
#include <QTimer>
#include <QtTest/QTest>
#include <atomic>
#include <thread>

#include "account/gui/reg_dialog.h"
#include "account/registration.h"
#include "app/k310vavo_dlg.h"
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
using testing_support::Reply;

// Selecting everything first makes insert() replace the old text, so an empty string clears the
// field. insert() also respects the edit's maximum length and drops what does not fit. A failed
// ASSERT_NE leaves this helper alone, not the test that called it.
void type(platform::CDialog& dialog, int id, const QString& text) {
  auto* edit = qobject_cast<QLineEdit*>(dialog.GetDlgItem(id));
  ASSERT_NE(edit, nullptr) << id;
  edit->selectAll();
  edit->insert(text);
}

struct RegistrationOpening {
  uint16_t language;
  const char* screenshot;
};

// Names the parameter by its screenshot in GoogleTest's messages.
void PrintTo(const RegistrationOpening& opening, std::ostream* out) { *out << opening.screenshot; }

class RegistrationDialogOpening : public ::testing::TestWithParam<RegistrationOpening> {};

TEST_P(RegistrationDialogOpening, ShowsCaptionsAndEmptyLimitedFields) {
  gui_testing::LanguageScope language(GetParam().language);
  CRegDialog dialog;
  ASSERT_TRUE(dialog.Create());
  EXPECT_EQ(dialog.GetWindowText(), strings::lookup(strings::kUserRegistration));
  // Pairs each control with the string it must show. The expected text is looked up in the
  // language under test, so one table serves both parameters.
  const std::pair<int, strings::StringId> captions[] = {
      {IDC_REG_OK, strings::kOk},
      {IDC_REG_CANCEL, strings::kCancel},
      {IDC_REG_NAME_CAPTION, strings::kName},
      {IDC_REG_COMPANY_CAPTION, strings::kCompany},
      {IDC_REG_ADDRESS_CAPTION, strings::kAddress},
      {IDC_REG_PHONE_CAPTION, strings::kPhone},
      {IDC_REG_FAX_CAPTION, strings::kFax},
      {IDC_REG_EMAIL_CAPTION, strings::kEmail},
      {IDC_REG_DISTRIBUTOR_CAPTION, strings::kDistributor},
      {platform::kStaticId, strings::kPostalCode},
  };
  for (const auto& [id, text] : captions) EXPECT_EQ(dialog.GetDlgItemText(id), strings::lookup(text)) << id;
  // Each edit takes its limit in UTF-16 units (the postal code one more, for
  // its hyphen) and refuses the rest of a paste.
  for (int field = 0; field < account::kFieldCount; ++field) {
    const account::FieldRule& rule = account::fieldRule(field);
    const int limit = account::typingLimit(field);
    EXPECT_TRUE(dialog.GetDlgItemText(rule.controlId).empty()) << rule.wireName;
    // One character more than the limit is inserted, and exactly the limit must remain. U+3042 is
    // one UTF-16 unit but three bytes in UTF-8, so a limit counted in bytes would show up here as
    // a shorter text.
    type(dialog, rule.controlId, QString(limit + 1, QChar(u'\u3042')));
    EXPECT_EQ(dialog.GetDlgItemText(rule.controlId), std::u16string(limit, u'\u3042')) << rule.wireName;
    // Empties the field again, so that the screenshot shows the two values typed below and no
    // filler.
    type(dialog, rule.controlId, QString());
  }
  type(dialog, IDC_REG_NAME, QStringLiteral("山田 花子"));
  type(dialog, IDC_REG_EMAIL, QStringLiteral("hanako@example.org"));
  gui_testing::saveScreenshot(dialog.window(), GetParam().screenshot);
  dialog.EndDialog(platform::IDCANCEL);
}

INSTANTIATE_TEST_SUITE_P(Languages, RegistrationDialogOpening,
                         ::testing::Values(RegistrationOpening{platform::kLangEnglishUS, "registration_dialog_en"},
                                           RegistrationOpening{platform::kLangJapanese, "registration_dialog_ja"}));

class RegistrationDialogTest : public ::testing::Test {
 protected:
  // The dialog works on a request and a result owned by the fixture. Both pointers are set before
  // any test calls Create(), and the result can still be read once the dialog has closed.
  RegistrationDialogTest() {
    environment.set("MERIDAX_SERVER_URL", server.baseUrl());
    server.reply("/script/register.php", Reply{200, " Done"});
    dialog.m_request = &request;
    dialog.m_result = &result;
  }

  // Leaves out the field with the given index. The loop stops below kFieldCount, so passing
  // kFieldCount itself skips nothing and fills the whole form.
  void fillAllBut(int skipped) {
    for (int field = 0; field < account::kFieldCount; ++field) {
      if (field != skipped) type(dialog, account::fieldRule(field).controlId, QStringLiteral("x"));
    }
  }

  testing_support::TestServer server;
  testing_support::ScopedEnvironment environment;
  gui_testing::MessageBoxRecorder boxes;
  net::HttpRequest request;
  // A starting value different from the 0 of a successful registration, so a test can tell an
  // untouched result from a written one.
  int32_t result = 7;
  CRegDialog dialog;
};

TEST_F(RegistrationDialogTest, OkWithAFieldMissingSaysSoAndStaysOpen) {
  ASSERT_TRUE(dialog.Create());
  fillAllBut(account::kFax);
  // The click runs the OK handler before it returns, so the message and the state of the form can
  // be checked at once without turning the event loop.
  QTest::mouseClick(dialog.GetDlgItem(IDC_REG_OK), Qt::LeftButton);
  ASSERT_EQ(boxes.shown(),
            (std::vector<testing_support::ShownMessage>{{platform::MessageKind::Plain, strings::kFillAllFields}}));
  EXPECT_TRUE(dialog.IsOpen());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(result, 7);

  // The postal code alone may stay empty.
  type(dialog, IDC_REG_FAX, QStringLiteral("x"));
  // The same dialog is used on, which also shows that a refusal leaves it usable. The fax is
  // filled in and the postal code emptied, so the latter is the one blank field at the second
  // click.
  type(dialog, IDC_REG_ZIP, QString());
  QTest::mouseClick(dialog.GetDlgItem(IDC_REG_OK), Qt::LeftButton);
  EXPECT_FALSE(dialog.IsOpen());
  EXPECT_EQ(result, 0);
  ASSERT_EQ(server.requests().size(), 1u);
  // Values travel as the hex of their bytes followed by a closing 00. An empty postal code is
  // therefore 00 alone, where "x" would be 7800.
  EXPECT_NE(server.requests()[0].body.find("&zip=00&"), std::string::npos);
}

// A postal code typed as people write it, hyphen and all, goes out whole as
// its seven digits.
TEST_F(RegistrationDialogTest, APostalCodeWithItsHyphenIsSentAsItsSevenDigits) {
  ASSERT_TRUE(dialog.Create());
  fillAllBut(account::kZip);
  // Typed key by key, unlike the pasted text of type(), so each character, the hyphen included,
  // has to be accepted by the edit.
  QTest::keyClicks(dialog.GetDlgItem(IDC_REG_ZIP), QStringLiteral("100-0001"));
  EXPECT_EQ(dialog.GetDlgItemText(IDC_REG_ZIP), u"100-0001");
  QTest::mouseClick(dialog.GetDlgItem(IDC_REG_OK), Qt::LeftButton);
  EXPECT_FALSE(dialog.IsOpen());
  ASSERT_EQ(server.requests().size(), 1u);
  // The hex reads 31 30 30 30 30 30 31 and a closing 00, which is "1000001": the hyphen is gone
  // and the last digit has not been cut off.
  EXPECT_NE(server.requests()[0].body.find("&zip=3130303030303100&"), std::string::npos) << server.requests()[0].body;
}

// Each refusal leaves the caret in the field to put right, and sends nothing;
// the empty field keeps the one message the form has always shown.
TEST_F(RegistrationDialogTest, RefusalsPutTheFocusOnTheFieldAndSendNothing) {
  struct Case {
    const char* what;
    int field;
    QString value;
    std::u16string message;
  };
  const Case cases[] = {
      {"an empty fax", account::kFax, QString(), strings::lookup(strings::kFillAllFields)},
      {"an empty distributor", account::kDistributor, QString(), strings::lookup(strings::kFillAllFields)},
      {"a tab in the company", account::kCompany, QStringLiteral("ACME\tLtd"),
       u"Company contains a control character. Please remove it"},
      {"an escape sequence in address line 2", account::kAddress2, QStringLiteral("\x1B[2J"),
       u"Address 2 contains a control character. Please remove it"},
      {"a C1 control in the optional postal code", account::kZip, QString(QChar(0x85)),
       u"P.C. contains a control character. Please remove it"},
  };
  size_t shown = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new form for each case, so that neither text nor focus carries over from the one before.
    // The message recorder is shared and keeps adding up.
    CRegDialog form;
    form.m_request = &request;
    form.m_result = &result;
    ASSERT_TRUE(form.Create());
    for (int field = 0; field < account::kFieldCount; ++field) {
      // All fields get a valid value first and one is then overwritten, so the refusal can have no
      // other cause than the value under test.
      type(form, account::fieldRule(field).controlId, QStringLiteral("x"));
    }
    const int id = account::fieldRule(c.field).controlId;
    type(form, id, c.value);
    // A precondition of the case: if the edit dropped the control character itself, the form would
    // have nothing to refuse.
    ASSERT_EQ(form.GetDlgItemText(id), platform::fromQString(c.value)) << "the edit takes what the person typed";
    // The focus is moved to a different field before the click. Without this the check below could
    // pass because the caret was already in the right place.
    form.GotoDlgCtrl(IDC_REG_NAME == id ? IDC_REG_EMAIL : IDC_REG_NAME);

    QTest::mouseClick(form.GetDlgItem(IDC_REG_OK), Qt::LeftButton);
    // Exactly one new message is expected per case, so the expected total grows by one on each
    // pass.
    ASSERT_EQ(boxes.shown().size(), ++shown);
    EXPECT_EQ(boxes.shown().back(), (testing_support::ShownMessage{platform::MessageKind::Plain, c.message}));
    EXPECT_TRUE(form.IsOpen());
    // focusWidget() gives the window's own focus child even when the window is not the active one
    // on the desktop, so the check does not depend on the window manager.
    EXPECT_EQ(form.window()->focusWidget(), form.GetDlgItem(id));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(result, 7);
    // The refusal left the form open, so it is closed here before the next case creates another.
    form.EndDialog(platform::IDCANCEL);
  }
}

TEST_F(RegistrationDialogTest, CancelSendsNothing) {
  ASSERT_TRUE(dialog.Create());
  // No field has this index, so the form is complete and would be accepted by OK; what keeps it
  // from being sent is Cancel.
  fillAllBut(account::kFieldCount);
  QTest::mouseClick(dialog.GetDlgItem(IDC_REG_CANCEL), Qt::LeftButton);
  EXPECT_FALSE(dialog.IsOpen());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(result, 7);
}

// The agreement is another dialog's business; this window accepts it.
class AgreeingWindow : public CK310VaVoDlg {
 public:
  int runAgreementDialog() override { return platform::IDOK; }
};

class PaintCounter : public QObject {
 public:
  // Atomic because the watcher thread sets it to zero while the GUI thread counts.
  std::atomic<int> paints{0};

 protected:
  // Returning false passes the event on, so the window is still painted and the count does not
  // change what it measures. The filter sits on the window itself, so paints of its child controls
  // are not counted.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// Expected to be disabled during the transfer and enabled after it; the window test below loops
// over the list for both.
const int kRunControls[] = {IDC_START_UPDATE,     IDC_SERIAL, IDC_PASSWORD,       IDC_NOTIFY,
                            IDC_CHANGE_USER_INFO, IDC_EXIT,   IDC_DOWNLOAD_MANUAL};

TEST(ChangeUserInfoWindowTest, WindowKeepsPaintingWhileTheServerStalls) {
  testing_support::TempCard card;
  testing_support::TestServer server;
  testing_support::ScopedEnvironment environment;
  environment.set("MERIDAX_SERVER_URL", server.baseUrl());
  gui_testing::MessageBoxRecorder boxes;
  testing_support::Gate gate;
  // The request is held here until the window has been seen painting. The 403 reply with "I" then
  // ends the flow with the message about incorrect credentials.
  server.on("/script/update.php", [&](const testing_support::RecordedRequest&) {
    gate.wait();
    return Reply{403, "I\n"};
  });
  card.write("pass.ini", "serial=123456789\npass=pw\n");
  AgreeingWindow window;
  ASSERT_TRUE(window.Create());
  PaintCounter counter;
  window.window()->installEventFilter(&counter);

  // The click's handler holds the GUI thread until the flow ends; what the
  // person sees meanwhile is looked at from events that the thread handles
  // while the server holds the request.
  bool disabledDuringTransfer = false;
  std::u16string statusDuringTransfer;
  int repaintsDuringTransfer = 0;
  // Runs on the GUI thread in small steps. The first step asks for a repaint and notes the
  // window's state; each step then either opens the gate or posts the next one. Posting instead of
  // looping hands control back to the event loop, without which the paint could not be handled.
  std::function<void(int)> whileStalled = [&](int tries) {
    if (tries == 0) {
      window.window()->update();
      disabledDuringTransfer = true;
      // One control still enabled turns the flag false for good, so true means that all were
      // disabled at that moment.
      for (int id : kRunControls) disabledDuringTransfer &= !window.IsDlgItemEnabled(id);
      statusDuringTransfer = window.GetDlgItemText(IDC_STATUS);
      gui_testing::saveScreenshot(window.window(), "change_user_info_stalled");
    }
    // The limit on tries opens the gate even if no paint comes. The repaint count is then 0 and
    // the test fails below, where it would otherwise hang.
    if (counter.paints.load() > 0 || tries > 100000) {
      repaintsDuringTransfer = counter.paints.load();
      gate.open();
      return;
    }
    QMetaObject::invokeMethod(
        qApp, [&, tries] { whileStalled(tries + 1); }, Qt::QueuedConnection);
  };
  // Another thread has to watch for the request, because the GUI thread is inside the click by
  // then. Paints from before the stall are wiped out first, and the look at the window is queued
  // to the GUI thread, where widgets must be used.
  std::thread watcher([&] {
    while (!gate.arrived()) std::this_thread::yield();
    counter.paints = 0;
    QMetaObject::invokeMethod(
        qApp, [&] { whileStalled(0); }, Qt::QueuedConnection);
  });

  // Returns when the whole flow is over, so by then the watcher has queued its work and the
  // recorded values are final.
  QTest::mouseClick(window.GetDlgItem(IDC_CHANGE_USER_INFO), Qt::LeftButton);
  watcher.join();

  EXPECT_TRUE(disabledDuringTransfer);
  EXPECT_GT(repaintsDuringTransfer, 0);
  EXPECT_EQ(statusDuringTransfer, strings::lookup(strings::kConnecting));
  for (int id : kRunControls) EXPECT_TRUE(window.IsDlgItemEnabled(id)) << id;
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].text, strings::lookup(strings::kIncorrectCredentials));
  EXPECT_EQ(server.requests().at(0).body, "serial=123456789&pwd=pw&notify=1&clientversion=308");
  EXPECT_TRUE(gui_testing::waitForWorkers());
  window.EndDialog(platform::IDCANCEL);
}

TEST(ChangeUserInfoWindowDeathTest, EscDuringATransferEndsTheProgramCleanly) {
  const testing_support::TempCard card(gui_testing::deathTestCardPlace());
  card.write("pass.ini", "serial=123456789\npass=pw\n");
  // The statement runs in a child process, since success here means that the program exits. The
  // exit code tells the outcomes apart: 0 when the window ended the program itself, 3 when
  // DoModal() returned, 4 when 30 seconds passed.
  EXPECT_EXIT(
      {
        testing_support::TestServer server;
        // The server never finishes its reply while the person presses Esc.
        server.reply("/script/update.php", Reply::stalled(""));
        testing_support::ScopedEnvironment environment;
        environment.set("MERIDAX_SERVER_URL", server.baseUrl());

        AgreeingWindow window;
        QTimer::singleShot(0, [&] { QTest::mouseClick(window.GetDlgItem(IDC_CHANGE_USER_INFO), Qt::LeftButton); });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
          // A recorded request shows that the transfer is under way. Esc pressed earlier would
          // test closing an idle window instead.
          if (server.requests().empty()) return;
          poll.stop();
          QTest::keyClick(window.window(), Qt::Key_Escape);
        });
        poll.start(5);
        // Would the window not end the program, the test ends it as a failure.
        QTimer::singleShot(30000, [] { std::_Exit(4); });
        window.DoModal();
        std::exit(3);  // not reached when the program ends itself
      },
      ::testing::ExitedWithCode(0), "");
}

// Start update on an unregistered device: the worker waits while the form
// shows on the window's thread, and the details go out on the login's
// cookies.
TEST(RegistrationWindowTest, UnregisteredDeviceFillsTheFormDuringAnUpdateRun) {
  testing_support::TempCard card;
  card.write("pass.ini", "serial=123456789\npass=pw\n");
  testing_support::TestServer server;
  // The login answer "U" marks the device as unregistered and sets a cookie, which the
  // registration request must send back.
  server.reply("/script/update.php", Reply{200, "U\n", {{"Set-Cookie", "sid=7; Path=/"}}});
  server.reply("/script/register.php", Reply{200, " Done"});
  testing_support::ScopedEnvironment environment;
  environment.set("MERIDAX_SERVER_URL", server.baseUrl());
  gui_testing::MessageBoxRecorder boxes;

  AgreeingWindow window;
  ASSERT_TRUE(window.Create());
  // The form runs its own loop: the person's typing arrives from within it.
  int edits = -1;
  QTimer person;
  // Polls from inside whichever modal loop is running. The title check passes over other modal
  // windows, so nothing but the registration form is filled in.
  QObject::connect(&person, &QTimer::timeout, [&] {
    QWidget* form = QApplication::activeModalWidget();
    if (!form || form->windowTitle() != platform::toQString(strings::lookup(strings::kUserRegistration))) return;
    // Stopped before Return is sent, because events handled during the registration could
    // otherwise fire the timer again and fill the form twice.
    person.stop();
    const auto fields = form->findChildren<QLineEdit*>();
    edits = static_cast<int>(fields.size());
    for (QLineEdit* edit : fields) edit->setText(QStringLiteral("x"));
    QTest::keyClick(form, Qt::Key_Return);
  });
  person.start(5);
  QTest::mouseClick(window.GetDlgItem(IDC_START_UPDATE), Qt::LeftButton);
  // The click starts the run and returns while the worker goes on. This wait relies on the button
  // having been disabled by then; its return to enabled marks the end of the run.
  ASSERT_TRUE(gui_testing::pumpUntil([&] { return window.IsDlgItemEnabled(IDC_START_UPDATE); }));

  EXPECT_EQ(edits, account::kFieldCount);
  ASSERT_EQ(boxes.shown(), (std::vector<testing_support::ShownMessage>{
                               {platform::MessageKind::Information, strings::kCheckConfirmationEmail}}));
  const auto requests = server.requests();
  // One login and one registration are expected: the run stops after registering and asks the
  // server for nothing more.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, "/script/register.php");
  EXPECT_EQ(requests[1].cookie, "sid=7");
  // The first 23 characters cover two fields: "name=7800&" is 10 long and "company=7800&" is 13.
  // Each 7800 is the "x" typed by the timer, as 78 and the closing 00.
  EXPECT_EQ(requests[1].body.substr(0, 23), "name=7800&company=7800&");
  EXPECT_TRUE(gui_testing::waitForWorkers());
  window.EndDialog(platform::IDCANCEL);
}

}  // namespace
