#include "account/gui/agree_dialog.h"

#include "platform/edit_stream.h"
#include "platform/gui/rich_edit_ctrl.h"
#include "platform/ui_language.h"
#include "resources/resource.h"
#include "text/string_table.h"

using namespace resources;

CAgreeDialog::CAgreeDialog(platform::CDialog* parent) : CDialog(IDD, parent) {}

bool CAgreeDialog::OnInitDialog() {
  CDialog::OnInitDialog();

  // The language is asked again at every opening, not taken from the
  // choice made at start.
  m_policyStream.open(account::policyDocument(platform::userDefaultUiLanguage()));

  SetWindowText(strings::lookup(strings::kPrivacyPolicy));

  platform::CRichEditCtrl policy;
  policy.attach(this, IDC_POLICY_TEXT);
  policy.SetTargetDevice(nullptr, 0);
  platform::EditStream stream{reinterpret_cast<uintptr_t>(&m_policyStream), 0, account::policyStreamIn};
  policy.StreamIn(platform::SF_RTF, stream);

  SetDlgItemText(IDC_AGREE_ACCEPT, strings::lookup(strings::kAccept));
  SetDlgItemText(IDC_AGREE_DENY, strings::lookup(strings::kDeny));
  return true;  // the focus goes to the first tab stop, Accept
}
