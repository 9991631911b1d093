#include "platform/gui/cdialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <algorithm>

#include "platform/gui/multi_line_edit.h"
#include "platform/gui/qt_text.h"
#include "platform/ui_language.h"

namespace platform {

// ---------------------------------------------------------------------------
// The widgets behind a dialog.

class DialogWindow : public QDialog {
 public:
  DialogWindow(CDialog* owner, QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags), m_owner(owner) {}
  void detach() { m_owner = nullptr; }

  // Esc and the window manager's close both arrive here: the dialog's
  // cancel command, which the dialog may handle its own way.
  void reject() override {
    if (m_owner) m_owner->OnCancel();
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QDialog::paintEvent(event);
    if (!m_owner) return;
    QPainter painter(this);
    m_owner->OnPaint(painter);
  }

 private:
  CDialog* m_owner;
};

namespace {

const QEvent::Type kWindowMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class WindowMessageEvent : public QEvent {
 public:
  WindowMessageEvent(uint32_t message, uintptr_t wParam, intptr_t lParam)
      : QEvent(kWindowMessageEvent), message(message), wParam(wParam), lParam(lParam) {}
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
};

Qt::Alignment staticAlignment(uint32_t style) {
  if (style & kAlignRight) return Qt::AlignRight | Qt::AlignTop;
  if (style & kAlignCenter) return Qt::AlignHCenter | Qt::AlignTop;
  return Qt::AlignLeft | Qt::AlignTop;
}

QWidget* makeControl(const ControlTemplate& control, QWidget* parent) {
  switch (control.kind) {
    case ControlKind::StaticText: {
      auto* label = new QLabel(parent);
      label->setTextFormat(Qt::PlainText);
      label->setAlignment(staticAlignment(control.style));
      label->setWordWrap(true);
      return label;
    }
    case ControlKind::Edit: {
      if (control.style & kMultiLine) {
        auto* edit = new MultiLineEdit(parent);
        edit->setVerticalScrollBarPolicy((control.style & kVScroll) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        edit->setHorizontalScrollBarPolicy((control.style & kHScroll) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        // Without a horizontal scroll bar the control wraps its lines.
        edit->setLineWrapMode((control.style & kHScroll) ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
        edit->setReadOnly(control.style & kReadOnly);
        edit->setTabChangesFocus(true);
        if (!(control.style & kBorder)) edit->setFrameShape(QFrame::NoFrame);
        return edit;
      }
      auto* edit = new QLineEdit(parent);
      edit->setFrame(control.style & kBorder);
      edit->setReadOnly(control.style & kReadOnly);
      if (control.style & kPassword) edit->setEchoMode(QLineEdit::Password);
      return edit;
    }
    case ControlKind::PushButton:
    case ControlKind::DefPushButton: {
      auto* button = new QPushButton(parent);
      button->setAutoDefault(true);
      button->setDefault(control.kind == ControlKind::DefPushButton);
      return button;
    }
    case ControlKind::AutoCheckBox:
      return new QCheckBox(parent);
    case ControlKind::AutoRadioButton: {
      auto* radio = new QRadioButton(parent);
      // Exclusivity comes from the button groups, which follow the template.
      radio->setAutoExclusive(false);
      return radio;
    }
    case ControlKind::GroupBox:
      return new QGroupBox(parent);
    case ControlKind::ProgressBar: {
      auto* bar = new QProgressBar(parent);
      bar->setTextVisible(false);
      bar->setRange(0, 100);
      bar->setValue(0);
      return bar;
    }
    case ControlKind::RichEdit: {
      auto* edit = new QTextEdit(parent);
      edit->setReadOnly(control.style & kReadOnly);
      edit->setAcceptRichText(true);
      edit->setTabChangesFocus(true);
      return edit;
    }
  }
  return new QWidget(parent);
}

bool takesFocus(ControlKind kind) {
  return kind != ControlKind::StaticText && kind != ControlKind::GroupBox && kind != ControlKind::ProgressBar;
}

}  // namespace

class MessageReceiver : public QObject {
 public:
  explicit MessageReceiver(CDialog* owner) : m_owner(owner) {}
  bool event(QEvent* event) override {
    if (event->type() != kWindowMessageEvent) return QObject::event(event);
    const auto* message = static_cast<WindowMessageEvent*>(event);
    m_owner->handleMessage(message->message, message->wParam, message->lParam);
    return true;
  }

 private:
  CDialog* m_owner;
};

// ---------------------------------------------------------------------------
// Control handles and data exchange.

QWidget* CDlgItem::widget() const { return m_dialog ? m_dialog->GetDlgItem(m_id) : nullptr; }

void CProgressCtrl::SetRange(uint16_t lower, uint16_t upper) {
  if (auto* bar = qobject_cast<QProgressBar*>(widget())) bar->setRange(lower, std::max(lower, upper));
}

void CProgressCtrl::SetPos(int position) {
  if (auto* bar = qobject_cast<QProgressBar*>(widget())) {
    bar->setValue(std::clamp(position, bar->minimum(), bar->maximum()));
  }
}

void CEdit::SetSel(int start, int end) {
  QWidget* control = widget();
  if (auto* edit = qobject_cast<QLineEdit*>(control)) {
    edit->setSelection(start, end - start);
    return;
  }
  auto* edit = dynamic_cast<MultiLineEdit*>(control);
  if (!edit) return;
  // The caret after the last character is what every progress report asks
  // for; it needs no walk through a long log.
  const size_t length = edit->windowTextLength();
  if (start >= 0 && end >= 0 && static_cast<size_t>(start) >= length && static_cast<size_t>(end) >= length) {
    edit->moveCursor(QTextCursor::End);
    return;
  }
  // Positions count CR LF as two units; the document holds one break.
  const std::u16string text = edit->windowText();
  auto toDocument = [&text](int position) {
    const size_t limit = std::min(static_cast<size_t>(std::max(position, 0)), text.size());
    int document = 0;
    for (size_t i = 0; i < limit; ++i) {
      if (!(text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')) ++document;
    }
    return document;
  };
  QTextCursor cursor = edit->textCursor();
  cursor.setPosition(toDocument(start));
  cursor.setPosition(toDocument(end), QTextCursor::KeepAnchor);
  edit->setTextCursor(cursor);
}

void CEdit::ScrollCaret() {
  if (auto* edit = dynamic_cast<MultiLineEdit*>(widget())) edit->ensureCursorVisible();
}

void DDX_Text(CDataExchange* pDX, int id, std::u16string& value) {
  if (pDX->m_bSaveAndValidate) {
    value = pDX->m_pDlgWnd->GetDlgItemText(id);
  } else {
    pDX->m_pDlgWnd->SetDlgItemText(id, value);
  }
}

void DDX_Check(CDataExchange* pDX, int id, int& value) {
  if (pDX->m_bSaveAndValidate) {
    value = pDX->m_pDlgWnd->IsDlgButtonChecked(id);
  } else {
    pDX->m_pDlgWnd->CheckDlgButton(id, value);
  }
}

void DDX_Control(CDataExchange* pDX, int id, CDlgItem& control) { control.attach(pDX->m_pDlgWnd, id); }

// ---------------------------------------------------------------------------
// The dialog.

CDialog::CDialog(int templateId, CDialog* parent)
    : m_template(findDialogTemplate(templateId)),
      m_parent(parent),
      m_receiver(std::make_unique<MessageReceiver>(this)) {}

CDialog::~CDialog() { destroyWindow(); }

bool CDialog::createWindow() {
  if (!m_template) return false;
  if (m_window) return true;

  Qt::WindowFlags flags = Qt::Dialog;
  if (m_template->style & kNoSystemMenu) flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  m_window = new DialogWindow(this, m_parent ? m_parent->window() : nullptr, flags);
  m_ended = false;
  m_result = 0;

  const QFont font = dialogFont(m_template->fontFace, m_template->fontPoints, platform::chosenUiLanguage());
  m_window->setFont(font);
  m_baseUnits = baseUnitsOf(font);
  const QRect client = dialogUnitsToPixels(0, 0, m_template->width, m_template->height, m_baseUnits);
  m_window->setFixedSize(client.size());
  m_window->setWindowTitle(toQString(m_template->caption ? m_template->caption : u""));

  QButtonGroup* radioGroup = nullptr;
  QWidget* previousTabStop = nullptr;
  for (const ControlTemplate& control : m_template->controls) {
    QWidget* widget = makeControl(control, m_window);
    widget->setGeometry(dialogUnitsToPixels(control.x, control.y, control.width, control.height, m_baseUnits));
    if (control.style & kGroup || control.kind != ControlKind::AutoRadioButton) radioGroup = nullptr;
    if (control.kind == ControlKind::AutoRadioButton) {
      if (!radioGroup) radioGroup = new QButtonGroup(m_window);
      radioGroup->addButton(static_cast<QAbstractButton*>(widget));
    }
    if (!takesFocus(control.kind)) {
      widget->setFocusPolicy(Qt::NoFocus);
    } else if (control.style & kTabStop) {
      widget->setFocusPolicy(Qt::StrongFocus);
      if (previousTabStop) QWidget::setTabOrder(previousTabStop, widget);
      previousTabStop = widget;
    } else {
      widget->setFocusPolicy(Qt::ClickFocus);
    }
    if (control.kind == ControlKind::GroupBox) widget->lower();
    if (control.style & kDisabled) widget->setEnabled(false);
    if (control.style & kHidden) widget->hide();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      const int id = control.id;
      QObject::connect(button, &QAbstractButton::clicked, m_window, [this, id] { handleCommand(id); });
    }
    m_controls.emplace_back(control.id, widget);
    if (control.caption) SetDlgItemText(control.id, control.caption);
  }
  return true;
}

void CDialog::destroyWindow() {
  if (!m_window) return;
  m_window->detach();
  delete m_window;
  m_window = nullptr;
  m_controls.clear();
}

intptr_t CDialog::DoModal() {
  if (!createWindow()) return -1;
  if (OnInitDialog()) {
    // Focus the first tab stop, as the desktop does for a dialog that left
    // the focus to it.
    for (auto& [id, widget] : m_controls) {
      if (widget->focusPolicy() == Qt::StrongFocus && !widget->isHidden() && widget->isEnabled()) {
        widget->setFocus();
        break;
      }
    }
  }
  if (!m_ended) m_window->exec();
  const int result = m_result;
  destroyWindow();
  return result;
}

bool CDialog::Create() {
  if (!createWindow()) return false;
  OnInitDialog();
  if (!m_ended) m_window->show();
  return true;
}

void CDialog::EndDialog(int result) {
  m_result = result;
  m_ended = true;
  if (m_window) m_window->done(result);
}

bool CDialog::IsOpen() const { return m_window && !m_ended; }

bool CDialog::UpdateData(bool saveAndValidate) {
  CDataExchange exchange(this, saveAndValidate);
  DoDataExchange(&exchange);
  return true;
}

QWidget* CDialog::GetDlgItem(int id) const {
  for (const auto& [controlId, widget] : m_controls) {
    if (controlId == id) return widget;
  }
  return nullptr;
}

void CDialog::SetDlgItemText(int id, std::u16string_view text) {
  QWidget* control = GetDlgItem(id);
  if (!control) return;
  if (auto* edit = dynamic_cast<MultiLineEdit*>(control)) {
    edit->setWindowText(text);
  } else if (auto* line = qobject_cast<QLineEdit*>(control)) {
    const QString value = toQString(text);
    if (line->text() != value) line->setText(value);
  } else if (auto* label = qobject_cast<QLabel*>(control)) {
    label->setText(toQString(text));
  } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
    button->setText(toQString(text));
  } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
    group->setTitle(toQString(text));
  } else if (auto* rich = qobject_cast<QTextEdit*>(control)) {
    rich->setPlainText(toQString(text));
  }
}

std::u16string CDialog::GetDlgItemText(int id) const {
  QWidget* control = GetDlgItem(id);
  if (!control) return {};
  if (auto* edit = dynamic_cast<MultiLineEdit*>(control)) return edit->windowText();
  if (auto* line = qobject_cast<QLineEdit*>(control)) return fromQString(line->text());
  if (auto* label = qobject_cast<QLabel*>(control)) return fromQString(label->text());
  if (auto* button = qobject_cast<QAbstractButton*>(control)) return fromQString(button->text());
  if (auto* group = qobject_cast<QGroupBox*>(control)) return fromQString(group->title());
  if (auto* rich = qobject_cast<QTextEdit*>(control)) return fromQString(rich->toPlainText());
  return {};
}

void CDialog::EnableDlgItem(int id, bool enable) {
  if (QWidget* control = GetDlgItem(id)) control->setEnabled(enable);
}

bool CDialog::IsDlgItemEnabled(int id) const {
  QWidget* control = GetDlgItem(id);
  return control && control->isEnabled();
}

void CDialog::ShowDlgItem(int id, bool show) {
  if (QWidget* control = GetDlgItem(id)) control->setVisible(show);
}

bool CDialog::IsDlgItemVisible(int id) const {
  // Whether the control itself is shown, also while its window is hidden.
  QWidget* control = GetDlgItem(id);
  return control && !control->isHidden();
}

void CDialog::CheckDlgButton(int id, int check) {
  if (auto* button = qobject_cast<QAbstractButton*>(GetDlgItem(id))) {
    if (button->isCheckable()) button->setChecked(check != 0);
  }
}

int CDialog::IsDlgButtonChecked(int id) const {
  auto* button = qobject_cast<QAbstractButton*>(GetDlgItem(id));
  return button && button->isChecked() ? 1 : 0;
}

void CDialog::LimitText(int id, int maxUnits) {
  if (auto* line = qobject_cast<QLineEdit*>(GetDlgItem(id))) line->setMaxLength(maxUnits > 0 ? maxUnits : 32767);
}

void CDialog::SetPasswordMask(int id, bool masked) {
  if (auto* line = qobject_cast<QLineEdit*>(GetDlgItem(id))) {
    line->setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
  }
}

void CDialog::GotoDlgCtrl(int id) {
  if (QWidget* control = GetDlgItem(id)) control->setFocus(Qt::OtherFocusReason);
}

void CDialog::SetWindowText(std::u16string_view text) {
  if (m_window) m_window->setWindowTitle(toQString(text));
}

std::u16string CDialog::GetWindowText() const {
  return m_window ? fromQString(m_window->windowTitle()) : std::u16string();
}

void CDialog::SetIcon(const QIcon& icon, bool) {
  // Qt keeps one icon set for both sizes and picks the size it needs.
  if (m_window) m_window->setWindowIcon(icon);
}

bool CDialog::IsIconic() const { return m_window && m_window->isMinimized(); }

QDialog* CDialog::window() const { return m_window; }

void CDialog::postMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  QCoreApplication::postEvent(m_receiver.get(), new WindowMessageEvent(message, wParam, lParam));
}

bool CDialog::OnInitDialog() {
  UpdateData(false);
  return true;
}

void CDialog::DoDataExchange(CDataExchange*) {}

void CDialog::OnOK() {
  if (!UpdateData(true)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::OnPaint(QPainter&) {}

void CDialog::onCommand(int id, std::function<void()> handler) { m_commands[id] = std::move(handler); }

void CDialog::onMessage(uint32_t message, std::function<intptr_t(uintptr_t, intptr_t)> handler) {
  m_messages[message] = std::move(handler);
}

void CDialog::handleCommand(int id) {
  if (auto it = m_commands.find(id); it != m_commands.end()) {
    it->second();
  } else if (id == IDOK) {
    OnOK();
  } else if (id == IDCANCEL) {
    OnCancel();
  }
}

void CDialog::handleMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (!IsOpen()) return;
  if (auto it = m_messages.find(message); it != m_messages.end()) it->second(wParam, lParam);
}

}  // namespace platform
