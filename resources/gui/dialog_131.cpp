// The privacy-policy agreement's template. The captions are placeholders:
// the dialog sets them from the string table when it opens.

#include "platform/gui/dialog_template.h"
#include "resources/resource.h"

namespace resources {

using namespace platform;

const DialogTemplate& agreeDialogTemplate() {
  static const DialogTemplate dialog{
      IDD_AGREE_DIALOG,
      378,
      265,
      u"Privacy policy",
      u"MS Shell Dlg",
      8,
      kDialogNone,
      {
          // Resource order, which is also the tab order.
          {IDC_AGREE_ACCEPT, ControlKind::DefPushButton, 7, 244, 50, 14, kTabStop, u"Accept"},
          {IDC_AGREE_DENY, ControlKind::PushButton, 321, 244, 50, 14, kTabStop, u"Deny"},
          {IDC_POLICY_TEXT, ControlKind::RichEdit, 7, 7, 364, 233, kMultiLine | kBorder | kVScroll | kTabStop, nullptr},
      },
  };
  return dialog;
}

}  // namespace resources
