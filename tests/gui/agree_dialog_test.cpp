// The privacy-policy agreement as the person meets it: the document of their
// language, formatted and wrapped, the two answers and the ways to close,
// and the main window showing it for a worker that waits.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QtTest/QTest>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "account/gui/agree_dialog.h"
#include "account/policy_document.h"
#include "app/k310vavo_dlg.h"
#include "platform/gui/qt_text.h"
#include "platform/ui_language.h"
#include "resources/resource.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_card.h"

namespace {

using namespace resources;

// Drives the agreement dialog in a language set by speak, which every test calls first. Where
// Create is used it returns at once, and the test itself reads the texts, the formatting and the
// scroll range. DoModal returns only after an answer, so there the click or key is queued before
// the call and runs inside the dialog's loop. The last test goes through the main window: a second
// thread waits in runAgreementDialog while the test's thread pumps events and a timer answers.
class AgreeDialogTest : public ::testing::Test {
 protected:
  // The person's language: the locale the dialog asks at each opening, and
  // the string table chosen at start.
  void speak(const char* locale, uint16_t language) {
    environment.unset("LANGUAGE");
    environment.unset("LC_MESSAGES");
    environment.set("LC_ALL", locale);
    environment.set("LANG", locale);
    // Assigning without this reset would build the new scope first and end the old one after it,
    // so going from en_US to ja_JP would leave the table in English.
    table.reset();  // the old scope puts English back when it ends
    table = std::make_unique<gui_testing::LanguageScope>(language);
  }

  QTextEdit* policyView(CAgreeDialog& dialog) { return static_cast<QTextEdit*>(dialog.GetDlgItem(IDC_POLICY_TEXT)); }

  testing_support::ScopedEnvironment environment;
  std::unique_ptr<gui_testing::LanguageScope> table;
};

TEST_F(AgreeDialogTest, OpensWithThePolicyOfThePersonsLanguage) {
  const struct {
    const char* locale;
    uint16_t language;
    const char16_t* caption;
    const char16_t* accept;
    const char16_t* deny;
    const char16_t* heading;
    const char* screenshot;
  } cases[] = {
      {"en_US.UTF-8", 0x0409, u"Privacy policy", u"Accept", u"Deny", u"Privacy Policy\n", "agree_dialog_en"},
      {"ja_JP.UTF-8", 0x0411, u"ユーザー登録につきまして", u"同意する", u"同意しない", u"ユーザー登録につきまして\n",
       "agree_dialog_ja"},
      {"zh_CN.UTF-8", 0x0804, u"Privacy policy", u"Accept", u"Deny", u"Privacy Policy\n", nullptr},
      {"ko_KR.UTF-8", 0x0412, u"Privacy policy", u"Accept", u"Deny", u"Privacy Policy\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    speak(c.locale, c.language);
    CAgreeDialog dialog;
    ASSERT_TRUE(dialog.Create());
    gui_testing::pumpPending();
    EXPECT_EQ(dialog.GetWindowText(), c.caption);
    EXPECT_EQ(dialog.GetDlgItemText(IDC_AGREE_ACCEPT), c.accept);
    EXPECT_EQ(dialog.GetDlgItemText(IDC_AGREE_DENY), c.deny);
    // With the focus on Accept, Return pressed at opening goes to the button and not into the text
    // view, which is editable.
    EXPECT_EQ(dialog.window()->focusWidget(), dialog.GetDlgItem(IDC_AGREE_ACCEPT));

    QTextEdit* view = policyView(dialog);
    const std::u16string shown = platform::fromQString(view->toPlainText());
    EXPECT_TRUE(shown.starts_with(c.heading));
    // Only 0x0411 is expected to have a text of its own here: zh_CN (0x0804) and ko_KR (0x0412)
    // must show the one for 0x0409.
    EXPECT_EQ(shown, account::policyText(c.language == 0x0411 ? 0x0411 : 0x0409));
    // Wrapped at the view's width: nothing to scroll sideways.
    EXPECT_EQ(view->lineWrapMode(), QTextEdit::WidgetWidth);
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
    EXPECT_FALSE(view->isReadOnly());
    if (c.screenshot) gui_testing::saveScreenshot(dialog.window(), c.screenshot);
  }
}

TEST_F(AgreeDialogTest, ShowsTheDocumentFormatted) {
  speak("en_US.UTF-8", 0x0409);
  CAgreeDialog dialog;
  ASSERT_TRUE(dialog.Create());
  QTextDocument* document = policyView(dialog)->document();
  EXPECT_EQ(document->firstBlock().text(), QStringLiteral("Privacy Policy"));
  EXPECT_EQ(document->firstBlock().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  // find returns a null cursor when there is no match, hence the fatal check before its format is
  // read. charFormat describes the character before the cursor's position, here the last one of
  // the match, so the question mark is what gets tested for bold.
  const QTextCursor question = document->find(QStringLiteral("Do you agree to these terms?"));
  ASSERT_FALSE(question.isNull());
  EXPECT_EQ(question.charFormat().fontWeight(), QFont::Bold);
  EXPECT_DOUBLE_EQ(question.charFormat().fontPointSize(), 12.0);
  const QTextCursor body = document->find(QStringLiteral("within 7 business days"));
  ASSERT_FALSE(body.isNull());
  EXPECT_EQ(body.charFormat().fontWeight(), QFont::Normal);
  EXPECT_DOUBLE_EQ(body.charFormat().fontPointSize(), 10.5);
}

TEST_F(AgreeDialogTest, OnlyAcceptAgrees) {
  speak("en_US.UTF-8", 0x0409);
  const struct {
    const char* name;
    std::function<void(CAgreeDialog&)> answer;
    intptr_t result;
  } cases[] = {
      {"Accept", [](CAgreeDialog& d) { static_cast<QAbstractButton*>(d.GetDlgItem(IDC_AGREE_ACCEPT))->click(); },
       platform::IDOK},
      {"Enter", [](CAgreeDialog& d) { QTest::keyClick(d.GetDlgItem(IDC_AGREE_ACCEPT), Qt::Key_Return); },
       platform::IDOK},
      {"Deny", [](CAgreeDialog& d) { static_cast<QAbstractButton*>(d.GetDlgItem(IDC_AGREE_DENY))->click(); },
       platform::IDCANCEL},
      {"Esc", [](CAgreeDialog& d) { QTest::keyClick(d.window(), Qt::Key_Escape); }, platform::IDCANCEL},
      {"close box", [](CAgreeDialog& d) { d.window()->close(); }, platform::IDCANCEL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CAgreeDialog dialog;
    // Queued before DoModal, which blocks until the answer; the zero timer fires once the dialog's
    // event loop runs. Capturing by reference works because the dialog and the case both outlive
    // that call.
    QTimer::singleShot(0, [&] { c.answer(dialog); });
    EXPECT_EQ(dialog.DoModal(), c.result);
  }
}

TEST_F(AgreeDialogTest, WhatIsTypedIsThrownAwayAndEachOpeningShowsTheWholePolicy) {
  speak("ja_JP.UTF-8", 0x0411);
  // The second pass is the one that matters: it would find "typed" in front of the policy if the
  // first dialog's edits had been kept anywhere.
  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(opening);
    CAgreeDialog dialog;
    std::u16string shown;
    QTimer::singleShot(0, [&] {
      QTextEdit* view = policyView(dialog);
      // Read before the typing, so that the comparison after DoModal sees the text as it was at
      // opening.
      shown = platform::fromQString(view->toPlainText());
      view->moveCursor(QTextCursor::Start);
      QTest::keyClicks(view, QStringLiteral("typed"));
      // Proves that the keys reached the view; otherwise the next opening would look right without
      // anything having been thrown away.
      EXPECT_TRUE(view->toPlainText().startsWith(QStringLiteral("typed")));
      static_cast<QAbstractButton*>(dialog.GetDlgItem(IDC_AGREE_ACCEPT))->click();
    });
    EXPECT_EQ(dialog.DoModal(), platform::IDOK);
    EXPECT_EQ(shown, account::policyText(0x0411));
  }
}

TEST_F(AgreeDialogTest, TheWindowShowsItForAWaitingWorker) {
  speak("en_US.UTF-8", 0x0409);
  testing_support::TempCard card;
  CK310VaVoDlg window;
  ASSERT_TRUE(window.Create());
  for (const char16_t* button : {u"Accept", u"Deny"}) {
    // The dialog runs its own event loop on the GUI thread; the answer is
    // given from within it.
    bool shown = false;
    QTimer answerer;
    // A repeating timer, since the moment the worker's request opens the dialog is not known.
    // Ticks that find no modal dialog, or one with another title, do nothing and wait for the
    // next.
    QObject::connect(&answerer, &QTimer::timeout, [&] {
      auto* agreement = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!agreement || agreement->windowTitle() != QStringLiteral("Privacy policy")) return;
      shown = true;
      for (auto* push : agreement->findChildren<QPushButton*>()) {
        if (push->text() == platform::toQString(button)) push->click();
      }
    });
    answerer.start(10);
    // 0 means no answer yet; the pumping below goes on until the worker stores something else.
    std::atomic<int> result{0};
    std::thread worker([&] { result = window.runAgreementDialog(); });
    gui_testing::pumpUntil([&] { return result.load() != 0; });
    answerer.stop();
    // Joined only after the pumping, because the dialog needs this thread's event loop and an
    // earlier join would leave both threads waiting. It also comes before the fatal check:
    // returning with a joinable std::thread would end the whole process.
    worker.join();
    ASSERT_TRUE(shown);
    // The std::u16string makes this compare characters; two plain pointers would compare
    // addresses.
    EXPECT_EQ(result.load(), button == std::u16string(u"Accept") ? platform::IDOK : platform::IDCANCEL);
  }
}

}  // namespace
