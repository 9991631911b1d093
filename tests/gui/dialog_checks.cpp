/*
 * Checks a dialog's live widgets for the GUI tests: the first check walks the focus chain to
 * collect Tab stops, the second measures a caption against the room its control leaves. The dialog
 * must have been created before either runs, and neither changes a widget. A caption that does not
 * fit comes back as a failure with both widths.
 */
#include "tests/gui/dialog_checks.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include "platform/gui/qt_text.h"

namespace gui_testing {

std::vector<int> tabStops(const platform::CDialog& dialog, int firstId) {
  std::vector<int> visited;
  QWidget* start = dialog.GetDlgItem(firstId);
  QWidget* widget = start;
  // The chain is a ring, and only coming back to `start` ends the walk, so `firstId` must name an
  // existing control.
  do {
    for (const auto& control : dialog.dialogTemplate()->controls) {
      if (dialog.GetDlgItem(control.id) == widget && widget->focusPolicy() == Qt::StrongFocus) {
        visited.push_back(control.id);
      }
    }
    widget = widget->nextInFocusChain();
  } while (widget != start);
  return visited;
}

::testing::AssertionResult captionFits(const QWidget* control, std::u16string_view caption) {
  // A button draws its access key's "&" as an underline, "&&" as one "&".
  QString shown;
  const QString text = platform::toQString(caption);
  const bool button = qobject_cast<const QAbstractButton*>(control) != nullptr;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // The `++i` steps over the "&" so that the character after it is added: "E&xit" gives "Exit",
    // "A&&B" gives "A&B", and a single "&" at the end adds nothing. Other controls keep the "&" as
    // text.
    if (button && text[i] == QLatin1Char('&') && ++i == text.size()) break;
    shown += text[i];
  }
  const int textWidth = control->fontMetrics().horizontalAdvance(shown);
  int room = control->width();
  QStyleOptionButton option;
  option.initFrom(control);
  // Check boxes and push buttons are QAbstractButtons too, so they have to be asked for before the
  // general case.
  if (qobject_cast<const QCheckBox*>(control)) {
    room = control->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, control).width();
  } else if (qobject_cast<const QPushButton*>(control)) {
    room = control->style()->subElementRect(QStyle::SE_PushButtonContents, &option, control).width();
  } else if (qobject_cast<const QAbstractButton*>(control)) {
    room = control->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, control).width();
  }
  if (textWidth <= room) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the caption needs " << textWidth << " px, the control leaves " << room;
}

}  // namespace gui_testing
