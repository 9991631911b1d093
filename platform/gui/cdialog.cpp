/*
 * Runs dialogs described by templates on Qt widgets. createWindow turns each template line into a
 * widget and records it in m_controls with its ControlDescription; the accessors by number look
 * there and act through that description. DoModal and Create build the window and then call
 * OnInitDialog, whose base version copies the fields to the controls through DoDataExchange; OnOK
 * copies them back before it ends the dialog. Clicks are routed by handleCommand, posted messages
 * by handleMessage. EndDialog records the result and marks the dialog ended, while the widgets
 * live on until destroyWindow.
 */
#include "platform/gui/cdialog.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDialog>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <algorithm>

#include "platform/gui/control_kinds.h"
#include "platform/gui/multi_line_edit.h"
#include "platform/gui/qt_text.h"
#include "platform/gui/window_message_queue.h"
#include "platform/ui_language.h"

namespace platform {

// ---------------------------------------------------------------------------
// The widgets behind a dialog.

class DialogWindow : public QDialog {
 public:
  DialogWindow(CDialog* owner, QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags), m_owner(owner) {}
  // Called before the window is deleted, so that a paint or a reject during its destruction finds
  // no owner and cannot reach a dialog that may itself be going away.
  void detach() { m_owner = nullptr; }

  // Esc and the window manager's close both arrive here: the dialog's
  // cancel command, which the dialog may handle its own way.
  void reject() override {
    // QDialog::reject is not called, so the window stays open unless OnCancel goes on to
    // EndDialog. An override of OnCancel can therefore refuse to close.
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

// ---------------------------------------------------------------------------
// Control handles and data exchange.

QWidget* CDlgItem::widget() const { return m_dialog ? m_dialog->GetDlgItem(m_id) : nullptr; }

void CProgressCtrl::SetRange(uint16_t lower, uint16_t upper) {
  // A reversed range collapses onto its lower end: 10 to 5 becomes 10 to 10.
  if (auto* bar = qobject_cast<QProgressBar*>(widget())) bar->setRange(lower, std::max(lower, upper));
}

void CProgressCtrl::SetPos(int position) {
  if (auto* bar = qobject_cast<QProgressBar*>(widget())) {
    // QProgressBar ignores a value outside its range, so without the clamp a position of 120 in 0
    // to 100 would leave the bar where it was instead of filling it.
    bar->setValue(std::clamp(position, bar->minimum(), bar->maximum()));
  }
}

void CEdit::SetSel(int start, int end) {
  QWidget* control = widget();
  if (auto* edit = qobject_cast<QLineEdit*>(control)) {
    // QLineEdit wants a start and a length: positions 2 to 5 become start 2, length 3.
    edit->setSelection(start, end - start);
  } else if (auto* edit = dynamic_cast<MultiLineEdit*>(control)) {
    edit->select(start, end);
  }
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

namespace {

// Collects the button ids in template order, since DDX_Radio's value is an index into this list.
// An id that the template lacks, or one that is no radio button, gives an empty list.
std::vector<int> radioGroupAt(const DialogTemplate& dialog, int firstId) {
  std::vector<int> group;
  const auto& controls = dialog.controls;
  auto it = std::find_if(controls.begin(), controls.end(), [firstId](const auto& c) { return c.id == firstId; });
  for (; it != controls.end() && it->kind == ControlKind::AutoRadioButton; ++it) {
    // The first button normally carries the group style itself, so the style ends the group only
    // once a button has been collected.
    if (!group.empty() && (it->style & kGroup)) break;
    group.push_back(it->id);
  }
  return group;
}

}  // namespace

// With buttons 10, 11 and 12 in the group and 11 checked, saving stores 1. Loading 1 checks 11 and
// clears the others; loading -1 matches no index and clears the whole group.
void DDX_Radio(CDataExchange* pDX, int firstId, int& value) {
  CDialog* dialog = pDX->m_pDlgWnd;
  if (!dialog->dialogTemplate()) return;
  const std::vector<int> group = radioGroupAt(*dialog->dialogTemplate(), firstId);
  if (pDX->m_bSaveAndValidate) {
    const auto checked =
        std::find_if(group.begin(), group.end(), [dialog](int id) { return dialog->IsDlgButtonChecked(id) != 0; });
    value = checked == group.end() ? -1 : static_cast<int>(checked - group.begin());
  } else {
    for (size_t i = 0; i < group.size(); ++i) dialog->CheckDlgButton(group[i], static_cast<int>(i) == value);
  }
}

void DDX_Control(CDataExchange* pDX, int id, CDlgItem& control) { control.attach(pDX->m_pDlgWnd, id); }

// ---------------------------------------------------------------------------
// The dialog.

CDialog::CDialog(int templateId, CDialog* parent)
    : m_template(findDialogTemplate(templateId)),
      m_parent(parent),
      m_messageQueue(std::make_unique<WindowMessageQueue>(
          [this](uint32_t message, uintptr_t wParam, intptr_t lParam) { handleMessage(message, wParam, lParam); })) {}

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
  // The font must be settled first: these units scale the client area here and the geometry of
  // every control below.
  m_baseUnits = baseUnitsOf(font);
  const QRect client = dialogUnitsToPixels(0, 0, m_template->width, m_template->height, m_baseUnits);
  m_window->setFixedSize(client.size());
  m_window->setWindowTitle(toQString(m_template->caption ? m_template->caption : u""));

  QButtonGroup* radioGroup = nullptr;
  QWidget* previousTabStop = nullptr;
  for (const ControlTemplate& control : m_template->controls) {
    const ControlDescription& description = describeControl(control);
    QWidget* widget = description.create(control, m_window);
    widget->setGeometry(dialogUnitsToPixels(control.x, control.y, control.width, control.height, m_baseUnits));
    // A control with the group style closes the running group even when it is a radio button, and
    // so does anything that is no radio button. Radio buttons A (group style), B, C (group style),
    // D give the groups A-B and C-D. radioGroupAt splits the template by the same rule, and the
    // two must stay in step.
    if (control.style & kGroup || !description.joinsRadioGroup) radioGroup = nullptr;
    if (description.joinsRadioGroup) {
      if (!radioGroup) radioGroup = new QButtonGroup(m_window);
      radioGroup->addButton(static_cast<QAbstractButton*>(widget));
    }
    // Three outcomes: no focus at all, focus by Tab and mouse, or focus by mouse only. DoModal
    // later recognises a tab stop by Qt::StrongFocus, so that policy must stay reserved for
    // controls with the tab stop style.
    if (!description.takesFocus) {
      widget->setFocusPolicy(Qt::NoFocus);
    } else if (control.style & kTabStop) {
      widget->setFocusPolicy(Qt::StrongFocus);
      // Linking each tab stop to the one before it makes Tab follow the template order.
      if (previousTabStop) QWidget::setTabOrder(previousTabStop, widget);
      previousTabStop = widget;
    } else {
      widget->setFocusPolicy(Qt::ClickFocus);
    }
    // The frame is a sibling of the controls it surrounds, not their parent; at the bottom of the
    // stack it cannot cover them or take their clicks.
    if (control.kind == ControlKind::GroupBox) widget->lower();
    if (control.style & kDisabled) widget->setEnabled(false);
    if (control.style & kHidden) widget->hide();
    if (description.sendsCommands) {
      const int id = control.id;
      // The cast relies on sendsCommands being set for button descriptions alone. `clicked` is not
      // emitted by setChecked, so loading the fields into the controls runs no command. With
      // m_window as the context object, the connection ends with the window.
      QObject::connect(static_cast<QAbstractButton*>(widget), &QAbstractButton::clicked, m_window,
                       [this, id] { handleCommand(id); });
    }
    // The entry has to be in the table before the caption is set, because SetDlgItemText finds the
    // control through it.
    m_controls.push_back({control.id, &description, widget});
    if (control.caption) SetDlgItemText(control.id, control.caption);
  }
  return true;
}

// Deleting the window deletes its child widgets too, so the table is cleared to leave no stale
// pointers; afterwards the accessors treat every number as unknown. Calling this without a window
// does nothing.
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
    for (const Control& control : m_controls) {
      QWidget* widget = control.widget;
      if (widget->focusPolicy() == Qt::StrongFocus && !widget->isHidden() && widget->isEnabled()) {
        widget->setFocus();
        break;
      }
    }
  }
  // OnInitDialog may already have called EndDialog; exec would then show the window again and wait
  // for an end that has passed.
  if (!m_ended) m_window->exec();
  const int result = m_result;
  destroyWindow();
  return result;
}

// Unlike DoModal, this ignores what OnInitDialog returns and places no focus. It returns true even
// when OnInitDialog ended the dialog, in which case the window is not shown. The window stays
// allocated after EndDialog, until the destructor or a DoModal removes it.
bool CDialog::Create() {
  if (!createWindow()) return false;
  OnInitDialog();
  if (!m_ended) m_window->show();
  return true;
}

void CDialog::EndDialog(int result) {
  m_result = result;
  // Set before done(), so that IsOpen is already false for whatever runs while the window closes.
  // Without a window the result is merely recorded.
  m_ended = true;
  if (m_window) m_window->done(result);
}

bool CDialog::IsOpen() const { return m_window && !m_ended; }

bool CDialog::UpdateData(bool saveAndValidate) {
  CDataExchange exchange(this, saveAndValidate);
  DoDataExchange(&exchange);
  return true;
}

const CDialog::Control* CDialog::findControl(int id) const {
  for (const Control& control : m_controls) {
    if (control.id == id) return &control;
  }
  return nullptr;
}

QWidget* CDialog::GetDlgItem(int id) const {
  const Control* control = findControl(id);
  return control ? control->widget : nullptr;
}

void CDialog::SetDlgItemText(int id, std::u16string_view text) {
  if (const Control* control = findControl(id)) control->description->setText(control->widget, text);
}

std::u16string CDialog::GetDlgItemText(int id) const {
  const Control* control = findControl(id);
  return control ? control->description->text(control->widget) : std::u16string();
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
  const Control* control = findControl(id);
  // A description without setChecked, such as an edit's, makes this call do nothing; LimitText and
  // SetPasswordMask treat their own callbacks the same way.
  if (control && control->description->setChecked) control->description->setChecked(control->widget, check != 0);
}

int CDialog::IsDlgButtonChecked(int id) const {
  const Control* control = findControl(id);
  return control && control->description->checked && control->description->checked(control->widget) ? 1 : 0;
}

void CDialog::LimitText(int id, int maxUnits) {
  const Control* control = findControl(id);
  if (control && control->description->limitText) control->description->limitText(control->widget, maxUnits);
}

void CDialog::SetPasswordMask(int id, bool masked) {
  const Control* control = findControl(id);
  if (control && control->description->setMasked) control->description->setMasked(control->widget, masked);
}

char16_t CDialog::GetPasswordChar(int id) const {
  const Control* control = findControl(id);
  return control && control->description->maskCharacter ? control->description->maskCharacter(control->widget) : 0;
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
  m_messageQueue->post(message, wParam, lParam);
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

// One handler per id: registering again replaces the earlier one.
void CDialog::onCommand(int id, std::function<void()> handler) { m_commands[id] = std::move(handler); }

void CDialog::onMessage(uint32_t message, std::function<intptr_t(uintptr_t, intptr_t)> handler) {
  m_messages[message] = std::move(handler);
}

// A registered handler takes the place of the built-in OK and cancel behaviour, so one for IDOK
// must call OnOK itself if it wants the exchange and the end. Esc does not pass through here: it
// reaches OnCancel directly from DialogWindow::reject, whatever is registered for IDCANCEL.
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
  // Checked on delivery rather than on posting: a message posted while the dialog was open is
  // still dropped if the dialog has ended by the time its turn comes.
  if (!IsOpen()) return;
  if (auto it = m_messages.find(message); it != m_messages.end()) it->second(wParam, lParam);
}

}  // namespace platform
