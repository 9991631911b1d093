/*
 * Supplies one table of functions per kind of control, through which the dialog code creates a
 * widget and handles its text, check state, limit and mask without knowing its class.
 * describeControl picks the table from the template line's kind and, for edits, its style. The
 * callbacks cast the plain QWidget to the class their own table's `create` built, so a widget must
 * stay paired with its description, as CDialog does in its control list. Optional callbacks left
 * null mean that the kind lacks the feature, and callers test for that. The tables are constants
 * that last as long as the program, so pointers to them may be kept.
 */
#include "platform/gui/control_kinds.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTextEdit>

#include "platform/gui/multi_line_edit.h"
#include "platform/gui/qt_text.h"
#include "platform/gui/rich_edit_view.h"

namespace platform {
namespace {

// An unchecked cast: a widget that came from another description's `create` would be undefined
// behaviour here, not a null result.
template <typename Widget>
Widget* as(QWidget* widget) {
  return static_cast<Widget*>(widget);
}
template <typename Widget>
const Widget* as(const QWidget* widget) {
  return static_cast<const Widget*>(widget);
}

// Right wins when both alignment styles are set, and neither means left. Top is spelled out each
// time because QLabel centres its text vertically by default.
Qt::Alignment staticAlignment(uint32_t style) {
  if (style & kAlignRight) return Qt::AlignRight | Qt::AlignTop;
  if (style & kAlignCenter) return Qt::AlignHCenter | Qt::AlignTop;
  return Qt::AlignLeft | Qt::AlignTop;
}

const ControlDescription kStaticText{
    .create = [](const ControlTemplate& control, QWidget* parent) -> QWidget* {
      auto* label = new QLabel(parent);
      // Left to detect the format, QLabel would render a caption containing tags such as <b> as
      // markup instead of showing them.
      label->setTextFormat(Qt::PlainText);
      label->setAlignment(staticAlignment(control.style));
      label->setWordWrap(true);
      return label;
    },
    .setText = [](QWidget* widget, std::u16string_view text) { as<QLabel>(widget)->setText(toQString(text)); },
    .text = [](const QWidget* widget) { return fromQString(as<QLabel>(widget)->text()); },
    .takesFocus = false,
};

QWidget* createLineEdit(const ControlTemplate& control, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setFrame(control.style & kBorder);
  edit->setReadOnly(control.style & kReadOnly);
  return edit;
}

void setLineEditText(QWidget* widget, std::u16string_view text) {
  // Setting the same text again would move the caret and drop the person's
  // selection.
  const QString value = toQString(text);
  if (as<QLineEdit>(widget)->text() != value) as<QLineEdit>(widget)->setText(value);
}

std::u16string lineEditText(const QWidget* widget) { return fromQString(as<QLineEdit>(widget)->text()); }

void limitLineEditText(QWidget* widget, int maxUnits) {
  // Zero or less restores 32767, QLineEdit's own default. A limit of 20 admits 20 UTF-16 units,
  // and a longer text already in the edit is cut to fit.
  as<QLineEdit>(widget)->setMaxLength(maxUnits > 0 ? maxUnits : 32767);
}

// setMasked and maskCharacter stay null, so SetPasswordMask leaves a plain edit alone and
// GetPasswordChar reports 0 for it.
const ControlDescription kSingleLineEdit{
    .create = createLineEdit,
    .setText = setLineEditText,
    .text = lineEditText,
    .limitText = limitLineEditText,
};

// A password edit hides its text behind the desktop style's mask character
// and can reveal it. Qt draws only that one character, so masking again
// always brings back the character the edit started with.
const ControlDescription kPasswordEdit{
    .create = [](const ControlTemplate& control, QWidget* parent) -> QWidget* {
      auto* edit = static_cast<QLineEdit*>(createLineEdit(control, parent));
      edit->setEchoMode(QLineEdit::Password);
      return edit;
    },
    .setText = setLineEditText,
    .text = lineEditText,
    .limitText = limitLineEditText,
    .setMasked =
        [](QWidget* widget, bool masked) {
          // Only the display changes: lineEditText reads text(), not the displayed text, so the
          // real content comes back masked or not.
          as<QLineEdit>(widget)->setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
        },
    .maskCharacter = [](const QWidget* widget) -> char16_t {
      // The echo mode is the sole record of whether the text is masked, so there is no separate
      // flag to keep in step.
      if (as<QLineEdit>(widget)->echoMode() != QLineEdit::Password) return 0;
      // The style hint is an int holding a character code; a mask such as U+25CF fits the single
      // UTF-16 unit returned.
      return static_cast<char16_t>(widget->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, widget));
    },
};

const ControlDescription kMultiLineEdit{
    .create = [](const ControlTemplate& control, QWidget* parent) -> QWidget* {
      auto* edit = new MultiLineEdit(parent);
      edit->setVerticalScrollBarPolicy((control.style & kVScroll) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
      edit->setHorizontalScrollBarPolicy((control.style & kHScroll) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
      // Without a horizontal scroll bar the control wraps its lines.
      edit->setLineWrapMode((control.style & kHScroll) ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
      edit->setReadOnly(control.style & kReadOnly);
      // Read-only, its text is still there to be selected and copied, with
      // the keys as with the mouse.
      if (control.style & kReadOnly) {
        // Has to follow setReadOnly, which replaces the interaction flags with a set of its own.
        edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
      }
      // Tab moves on to the next control instead of typing a tab, which keeps the dialog's tab
      // order usable from inside the edit.
      edit->setTabChangesFocus(true);
      if (!(control.style & kBorder)) edit->setFrameShape(QFrame::NoFrame);
      return edit;
    },
    .setText = [](QWidget* widget, std::u16string_view text) { as<MultiLineEdit>(widget)->setWindowText(text); },
    .text = [](const QWidget* widget) { return as<MultiLineEdit>(widget)->windowText(); },
};

QWidget* createPushButton(const ControlTemplate& control, QWidget* parent) {
  auto* button = new QPushButton(parent);
  // With autoDefault, Enter presses the button that has the focus; the default button below
  // answers when no such button has it.
  button->setAutoDefault(true);
  button->setDefault(control.kind == ControlKind::DefPushButton);
  return button;
}

// These four work on QAbstractButton, the common base, so that push buttons, check boxes and radio
// buttons can share them.
void setButtonText(QWidget* widget, std::u16string_view text) { as<QAbstractButton>(widget)->setText(toQString(text)); }
std::u16string buttonText(const QWidget* widget) { return fromQString(as<QAbstractButton>(widget)->text()); }
void setButtonChecked(QWidget* widget, bool checked) { as<QAbstractButton>(widget)->setChecked(checked); }
bool buttonChecked(const QWidget* widget) { return as<QAbstractButton>(widget)->isChecked(); }

const ControlDescription kPushButton{
    .create = createPushButton,
    .setText = setButtonText,
    .text = buttonText,
    .sendsCommands = true,
};

// Qt toggles the box before it emits `clicked`, so a command handler that asks IsDlgButtonChecked
// reads the new state.
const ControlDescription kCheckBox{
    .create = [](const ControlTemplate&, QWidget* parent) -> QWidget* { return new QCheckBox(parent); },
    .setText = setButtonText,
    .text = buttonText,
    .setChecked = setButtonChecked,
    .checked = buttonChecked,
    .sendsCommands = true,
};

const ControlDescription kRadioButton{
    .create = [](const ControlTemplate&, QWidget* parent) -> QWidget* {
      auto* radio = new QRadioButton(parent);
      // Exclusivity comes from the dialog's groups, which follow the
      // template rather than the widgets' parents.
      radio->setAutoExclusive(false);
      return radio;
    },
    .setText = setButtonText,
    .text = buttonText,
    .setChecked =
        [](QWidget* widget, bool checked) {
          // An exclusive group keeps its checked button checked; a dialog may
          // still clear it to show that none of the choices holds.
          auto* radio = as<QAbstractButton>(widget);
          QButtonGroup* group = radio->group();
          const bool exclusive = group && group->exclusive();
          // Exclusivity is lifted only to clear a button and put back at once, so later clicks
          // still leave just one checked. When DDX_Radio loads -1 into a group whose second button
          // is checked, this is what lets that button go. Checking needs no such step, as the
          // group clears the previous button itself.
          if (exclusive && !checked) group->setExclusive(false);
          radio->setChecked(checked);
          if (exclusive && !checked) group->setExclusive(true);
        },
    .checked = buttonChecked,
    .joinsRadioGroup = true,
    .sendsCommands = true,
};

// Its text is the frame's title. The controls drawn inside it are not its children, so hiding or
// disabling the box leaves them as they are.
const ControlDescription kGroupBox{
    .create = [](const ControlTemplate&, QWidget* parent) -> QWidget* { return new QGroupBox(parent); },
    .setText = [](QWidget* widget, std::u16string_view text) { as<QGroupBox>(widget)->setTitle(toQString(text)); },
    .text = [](const QWidget* widget) { return fromQString(as<QGroupBox>(widget)->title()); },
    .takesFocus = false,
};

const ControlDescription kProgressBar{
    .create = [](const ControlTemplate&, QWidget* parent) -> QWidget* {
      auto* bar = new QProgressBar(parent);
      bar->setTextVisible(false);
      // The range until the dialog calls CProgressCtrl::SetRange. The text callbacks below are
      // empty rather than null because SetDlgItemText and GetDlgItemText call them without a test.
      bar->setRange(0, 100);
      bar->setValue(0);
      return bar;
    },
    .setText = [](QWidget*, std::u16string_view) {},
    .text = [](const QWidget*) { return std::u16string(); },
    .takesFocus = false,
};

// Text set through this table replaces the whole document as plain text, and reading it back drops
// any formatting. The vertical bar appears only when needed, unlike the multi-line edit's, which
// is shown permanently if the style asks for it.
const ControlDescription kRichEdit{
    .create = [](const ControlTemplate& control, QWidget* parent) -> QWidget* {
      auto* view = new RichEditView(parent);
      view->setReadOnly(control.style & kReadOnly);
      view->setVerticalScrollBarPolicy((control.style & kVScroll) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
      if (!(control.style & kBorder)) view->setFrameShape(QFrame::NoFrame);
      // Without a horizontal scroll bar the control wraps its lines.
      view->setTargetDevice((control.style & kHScroll) ? 1 : 0);
      return view;
    },
    .setText = [](QWidget* widget, std::u16string_view text) { as<QTextEdit>(widget)->setPlainText(toQString(text)); },
    .text = [](const QWidget* widget) { return fromQString(as<QTextEdit>(widget)->toPlainText()); },
};

}  // namespace

const ControlDescription& describeControl(const ControlTemplate& control) {
  switch (control.kind) {
    case ControlKind::StaticText:
      return kStaticText;
    case ControlKind::Edit:
      // Tested before the password style, so an edit with both styles becomes a multi-line edit,
      // which has no mask.
      if (control.style & kMultiLine) return kMultiLineEdit;
      return (control.style & kPassword) ? kPasswordEdit : kSingleLineEdit;
    case ControlKind::PushButton:
    case ControlKind::DefPushButton:
      return kPushButton;
    case ControlKind::AutoCheckBox:
      return kCheckBox;
    case ControlKind::AutoRadioButton:
      return kRadioButton;
    case ControlKind::GroupBox:
      return kGroupBox;
    case ControlKind::ProgressBar:
      return kProgressBar;
    case ControlKind::RichEdit:
      return kRichEdit;
  }
  // Reached only by a value that is none of the listed kinds. The switch has no default case, so a
  // compiler can warn when a new kind is added without a description.
  return kStaticText;
}

}  // namespace platform
