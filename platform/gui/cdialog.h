#pragma once
// Dialogs built from templates, with every control addressed by its number,
// data exchange between fields and controls, command handlers by control id
// and posted window messages handled on the GUI thread.

#include <QIcon>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui/dialog_template.h"
#include "platform/gui/dialog_units.h"
#include "platform/person.h"
#include "platform/window_messages.h"

class QDialog;
class QObject;
class QPainter;
class QWidget;

namespace platform {

class CDialog;
struct ControlDescription;
class DialogWindow;
class WindowMessageQueue;

// Which way a data exchange goes: from the controls into the fields
// (saving), or from the fields into the controls.
class CDataExchange {
 public:
  CDataExchange(CDialog* dialog, bool saveAndValidate) : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
  CDialog* m_pDlgWnd;
  bool m_bSaveAndValidate;
};

// A handle on one control of a dialog, bound with DDX_Control.
class CDlgItem {
 public:
  virtual ~CDlgItem() = default;
  void attach(CDialog* dialog, int id) {
    m_dialog = dialog;
    m_id = id;
  }
  int id() const { return m_id; }
  QWidget* widget() const;

 protected:
  CDialog* m_dialog = nullptr;
  int m_id = 0;
};

class CProgressCtrl : public CDlgItem {
 public:
  // The bar's range as the control keeps it: two unsigned 16-bit values.
  void SetRange(uint16_t lower, uint16_t upper);
  // Clamped to the range, as the control does.
  void SetPos(int position);
};

class CEdit : public CDlgItem {
 public:
  // Positions in UTF-16 units of the text as GetDlgItemText gives it.
  void SetSel(int start, int end);
  void ScrollCaret();
};

void DDX_Text(CDataExchange* pDX, int id, std::u16string& value);
void DDX_Check(CDataExchange* pDX, int id, int& value);
// The radio group that starts at `firstId` (up to the next control with the
// group style or the next control that is no radio button): the index of
// its checked button, -1 for none.
void DDX_Radio(CDataExchange* pDX, int firstId, int& value);
void DDX_Control(CDataExchange* pDX, int id, CDlgItem& control);

class CDialog : public MessageTarget {
 public:
  explicit CDialog(int templateId, CDialog* parent = nullptr);
  ~CDialog() override;
  CDialog(const CDialog&) = delete;
  CDialog& operator=(const CDialog&) = delete;

  // Builds the window, runs OnInitDialog and waits until EndDialog; the
  // window is gone when it returns. -1 when the template does not exist.
  virtual intptr_t DoModal();
  // Builds and shows the window without waiting for it (a modeless dialog).
  bool Create();
  void EndDialog(int result);
  // True between the window's creation and EndDialog.
  bool IsOpen() const;

  bool UpdateData(bool saveAndValidate = true);

  // Controls by number. A number the dialog lacks is ignored by setters and
  // reads as empty, disabled and hidden.
  QWidget* GetDlgItem(int id) const;
  void SetDlgItemText(int id, std::u16string_view text);
  std::u16string GetDlgItemText(int id) const;
  void EnableDlgItem(int id, bool enable);
  bool IsDlgItemEnabled(int id) const;
  void ShowDlgItem(int id, bool show);
  bool IsDlgItemVisible(int id) const;
  void CheckDlgButton(int id, int check);
  int IsDlgButtonChecked(int id) const;
  void LimitText(int id, int maxUnits);
  void SetPasswordMask(int id, bool masked);
  // The character that hides a password edit's text; 0 while it shows in
  // clear and for any other control.
  char16_t GetPasswordChar(int id) const;
  void GotoDlgCtrl(int id);

  void SetWindowText(std::u16string_view text);
  std::u16string GetWindowText() const;
  void SetIcon(const QIcon& icon, bool bigIcon);
  bool IsIconic() const;

  // The window while it exists, null before and after.
  QDialog* window() const;
  const DialogTemplate* dialogTemplate() const { return m_template; }
  BaseUnits baseUnits() const { return m_baseUnits; }

  // Any thread may post; the message is handled on the GUI thread after all
  // earlier ones. Messages reaching a window that has ended are dropped.
  void postMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

 protected:
  // Base: exchanges the fields to the controls. Returns true when the layer
  // should put the focus on the first tab stop, false when the dialog has
  // placed it itself.
  virtual bool OnInitDialog();
  virtual void DoDataExchange(CDataExchange* pDX);
  // The dialog's OK command (button 1 and Enter without a default button):
  // exchange from the controls, end with IDOK.
  virtual void OnOK();
  // The dialog's cancel command (Esc, button 2): end with IDCANCEL.
  virtual void OnCancel();
  // Called after the window's own painting.
  virtual void OnPaint(QPainter& painter);

  // The message map: a click on a button, a posted message.
  void onCommand(int id, std::function<void()> handler);
  void onMessage(uint32_t message, std::function<intptr_t(uintptr_t, intptr_t)> handler);

  CDialog* parent() const { return m_parent; }

 private:
  friend class DialogWindow;

  struct Control {
    int id;
    const ControlDescription* description;
    QWidget* widget;
  };
  const Control* findControl(int id) const;

  bool createWindow();
  void destroyWindow();
  void handleCommand(int id);
  void handleMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);

  const DialogTemplate* m_template;
  CDialog* m_parent;
  DialogWindow* m_window = nullptr;  // owned; see destroyWindow()
  std::unique_ptr<WindowMessageQueue> m_messageQueue;
  std::vector<Control> m_controls;  // in template order
  BaseUnits m_baseUnits{4, 8};
  bool m_ended = false;
  int m_result = 0;
  std::map<int, std::function<void()>> m_commands;
  std::map<uint32_t, std::function<intptr_t(uintptr_t, intptr_t)>> m_messages;
};

}  // namespace platform
