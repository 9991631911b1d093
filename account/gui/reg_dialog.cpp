/*
 * Runs the registration form: OnInitDialog sets limits and texts, and OnOK checks the entries and
 * sends them before the dialog closes. The edits reach the members through DoDataExchange, and
 * details() arranges those members for both the checks and submit(). submit() returns only when
 * the transfer has ended, yet window events are still handled meanwhile, so m_submitting holds off
 * OK and Cancel until then.
 */
#include "account/gui/reg_dialog.h"

#include <QDialog>

#include "account/gui/transfer_wait.h"
#include "account/registration.h"
#include "net/server_url.h"
#include "platform/gui/message_box.h"
#include "platform/ui_language.h"
#include "resources/resource.h"
#include "text/gui/control_texts.h"
#include "text/string_table.h"

using namespace resources;

namespace {

constexpr strings::ControlText kControlTexts[] = {
    {IDC_REG_OK, strings::kOk},
    {IDC_REG_CANCEL, strings::kCancel},
    {IDC_REG_NAME_CAPTION, strings::kName},
    {IDC_REG_COMPANY_CAPTION, strings::kCompany},
    {IDC_REG_ADDRESS_CAPTION, strings::kAddress},
    {IDC_REG_PHONE_CAPTION, strings::kPhone},
    {IDC_REG_FAX_CAPTION, strings::kFax},
    {IDC_REG_EMAIL_CAPTION, strings::kEmail},
    {IDC_REG_DISTRIBUTOR_CAPTION, strings::kDistributor},
    {-1, strings::kPostalCode},
    {0, strings::kNoText},
};

}  // namespace

CRegDialog::CRegDialog(platform::CDialog* parent) : CDialog(IDD, parent) {}

CRegDialog::~CRegDialog() = default;

void CRegDialog::DoDataExchange(platform::CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Text(pDX, IDC_REG_NAME, m_name);
  DDX_Text(pDX, IDC_REG_COMPANY, m_company);
  DDX_Text(pDX, IDC_REG_ADDRESS1, m_address1);
  DDX_Text(pDX, IDC_REG_ADDRESS2, m_address2);
  DDX_Text(pDX, IDC_REG_PHONE, m_phone);
  DDX_Text(pDX, IDC_REG_FAX, m_fax);
  DDX_Text(pDX, IDC_REG_EMAIL, m_email);
  DDX_Text(pDX, IDC_REG_ZIP, m_zip);
  DDX_Text(pDX, IDC_REG_DISTRIBUTOR, m_distributor);
}

bool CRegDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  // The postal code's edit takes 8 units, its limit of 7 and one hyphen; the other edits take
  // exactly their limit.
  for (int field = 0; field < account::kFieldCount; ++field) {
    LimitText(account::fieldRule(field).controlId, account::typingLimit(field));
  }
  SetWindowText(strings::lookup(strings::kUserRegistration));
  strings::applyControlTexts(*this, kControlTexts);
  return true;
}

// The array is filled by position, so this order must match RegistrationField, not the members'
// declaration: a swapped pair would still compile and go out under the wrong names.
account::RegistrationDetails CRegDialog::details() const {
  return {m_name, m_company, m_distributor, m_zip, m_address1, m_address2, m_phone, m_fax, m_email};
}

void CRegDialog::OnOK() {
  // A second OK during the transfer would start another one on the same request.
  if (m_submitting) return;
  UpdateData(true);
  // Each refusal leaves the caret in the field to put right.
  const account::RegistrationDetails entered = details();
  if (const int field = account::firstEmptyRequiredField(entered); field != account::kFieldCount) {
    platform::AfxMessageBox(platform::MessageKind::Plain, strings::lookup(strings::kFillAllFields), window());
    GotoDlgCtrl(account::fieldRule(field).controlId);
    return;
  }
  if (const int field = account::firstFieldWithControlCharacter(entered); field != account::kFieldCount) {
    platform::AfxMessageBox(platform::MessageKind::Plain, account::controlCharacterMessage(field), window());
    GotoDlgCtrl(account::fieldRule(field).controlId);
    return;
  }
  // Without both links the form still closes with OK, but nothing is sent.
  if (m_request && m_result) submit();
  CDialog::OnOK();
}

void CRegDialog::OnCancel() {
  // The details are on their way; the outcome is the caller's to hear.
  if (m_submitting) return;
  CDialog::OnCancel();
}

void CRegDialog::submit() {
  UpdateData(true);
  // Set before the transfer starts handling events, since OnOK and OnCancel test it.
  m_submitting = true;
  EnableDlgItem(IDC_REG_OK, false);
  EnableDlgItem(IDC_REG_CANCEL, false);
  *m_result = account::submitRegistration(*m_request, details(), net::serverBaseUrl(), platform::chosenUiLanguage(),
                                          account::transferBesideWindow(parent()));
  m_submitting = false;
}
