/*
 * Shows modal boxes on the GUI thread and turns Qt's result into IDOK, IDYES or IDNO. Both
 * AfxMessageBox overloads end in showBox, while AskDefaultNo builds its own box because its
 * buttons differ. Each path consults the shared answerer first, and when one is set no QMessageBox
 * is created.
 */
#include "platform/gui/message_box.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

#include "platform/gui/dialog_answerer.h"
#include "platform/gui/gui_thread.h"
#include "platform/gui/qt_text.h"

namespace platform {
namespace {

DialogAnswerer<MessageBoxAnswerer> g_answerer;

int showBox(MessageKind kind, const std::u16string& text, const Cause& cause, QWidget* owner) {
  // The answerer is a copy taken under the lock and called after its release, so it may itself
  // install another one. Its result is returned unchecked, and it is not given the cause.
  if (auto answerer = g_answerer.current()) return answerer(kind, text);

  QMessageBox box(owner);
  box.setWindowTitle(QCoreApplication::applicationName());
  box.setText(toQString(text));
  if (!cause.empty()) box.setDetailedText(toQString(cause.text()));
  switch (kind) {
    case MessageKind::Plain:
      box.setIcon(QMessageBox::NoIcon);
      break;
    case MessageKind::Warning:
      box.setIcon(QMessageBox::Warning);
      break;
    case MessageKind::Information:
      box.setIcon(QMessageBox::Information);
      break;
    case MessageKind::Error:
      box.setIcon(QMessageBox::Critical);
      break;
    case MessageKind::Question:
      box.setIcon(QMessageBox::Question);
      break;
  }
  if (kind == MessageKind::Question) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    // A question box has no cancel: closing it answers neither, so Esc stays
    // without effect as on the original desktop.
    return box.exec() == QMessageBox::Yes ? IDYES : IDNO;
  }
  box.setStandardButtons(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
  box.exec();
  return IDOK;
}

}  // namespace

int AfxMessageBox(MessageKind kind, const std::u16string& text, QWidget* owner) {
  // An empty cause leaves the box without details.
  return AfxMessageBox(kind, text, Cause(), owner);
}

int AfxMessageBox(MessageKind kind, const std::u16string& text, const Cause& cause, QWidget* owner) {
  // Capturing by reference is sound because the caller waits here until the box has closed.
  return callOnGuiThread<int>([&] { return showBox(kind, text, cause, owner); });
}

int AskDefaultNo(const std::u16string& text, const std::u16string& yesText, QWidget* owner) {
  return callOnGuiThread<int>([&] {
    // The answerer gets the question but not yesText.
    if (auto answerer = g_answerer.current()) return answerer(MessageKind::Question, text);
    QMessageBox box(owner);
    box.setWindowTitle(QCoreApplication::applicationName());
    box.setText(toQString(text));
    box.setIcon(QMessageBox::Question);
    QPushButton* yes = box.addButton(toQString(yesText), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QMessageBox::No);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    // The Yes button is a custom one with no standard button value, so the clicked pointer is
    // compared instead of the result of exec. Anything but that button, Esc included, counts as
    // IDNO.
    return box.clickedButton() == yes ? IDYES : IDNO;
  });
}

void setMessageBoxAnswerer(MessageBoxAnswerer answerer) { g_answerer.set(std::move(answerer)); }

}  // namespace platform
