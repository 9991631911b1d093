/*
 * Shows the WiFi settings record in the dialog's controls and takes the person's choices back into
 * it. OnInitDialog() loads the record, and the click handlers change it in memory and call
 * showRecord() to bring the controls into line. Typed texts live in the edits: a change of mode
 * moves the network name and password into the record, and OnOK() collects what stands in the
 * controls for saveForm(). Handlers call UpdateData(true) first, because showRecord() ends by
 * writing the radio members back to the controls.
 */
#include "wifi/gui/wifi_settings_dlg.h"

#include <QDialog>

#include "platform/gui/message_box.h"
#include "resources/resource.h"
#include "text/gui/control_texts.h"
#include "text/string_table.h"
#include "wifi/ip_address.h"
#include "wifi/settings_form.h"
#include "wifi/wifi_settings_file.h"

using namespace resources;

namespace {

constexpr strings::ControlText kControlTexts[] = {
    {IDC_WIFI_SAVE, strings::kSave},
    {IDC_WIFI_CANCEL, strings::kWiFiCancel},
    {IDC_WIFI_MODE_GROUP, strings::kOperationMode},
    {IDC_WIFI_STANDALONE, strings::kStandaloneMode},
    {IDC_WIFI_CLIENT, strings::kClientMode},
    {IDC_WIFI_SECURITY_GROUP, strings::kSecurity},
    {IDC_WIFI_OPEN, strings::kSecurityOpen},
    {IDC_WIFI_WPA, strings::kSecurityWpa},
    {IDC_WIFI_WPA2, strings::kSecurityWpa2},
    {IDC_WIFI_SSID_CAPTION, strings::kSsid},
    {IDC_WIFI_PASSWORD_CAPTION, strings::kPassword},
    {IDC_WIFI_IP_GROUP, strings::kIpAddress},
    {IDC_WIFI_IP_AUTOMATIC, strings::kIpAutomatic},
    {IDC_WIFI_IP_MANUAL, strings::kIpManual},
    {IDC_WIFI_RESET, strings::kResetToDefaults},
    {IDC_WIFI_SHOW_PASSWORD, strings::kShowPassword},
    {IDC_WIFI_MAC_CAPTION, strings::kMacAddress},
    {0, strings::kNoText},
};

// Names the control whose content made a save fail. 0 means there is no such field, and OnOK()
// then leaves the focus alone.
int fieldToFix(wifi::SaveOutcome outcome) {
  switch (outcome) {
    case wifi::SaveOutcome::NetworkNameEmpty:
    case wifi::SaveOutcome::NetworkNameNotStorable:
      return IDC_WIFI_SSID;
    case wifi::SaveOutcome::InvalidIpAddress:
      return IDC_WIFI_IP_ADDRESS;
    case wifi::SaveOutcome::PasswordEmpty:
    case wifi::SaveOutcome::PasswordNotStorable:
    case wifi::SaveOutcome::PasswordLength:
      return IDC_WIFI_PASSWORD;
    case wifi::SaveOutcome::Saved:
    case wifi::SaveOutcome::WriteFailed:
      break;
  }
  return 0;
}

}  // namespace

// The mode, security and address buttons hand their own value to the handler, so a handler need
// not work out the choice from the radio members.
CWiFiSettingsDlg::CWiFiSettingsDlg(platform::CDialog* parent) : CDialog(IDD, parent) {
  onCommand(IDC_WIFI_STANDALONE, [this] { OnModeClicked(wifi::kStandalone); });
  onCommand(IDC_WIFI_CLIENT, [this] { OnModeClicked(wifi::kClient); });
  onCommand(IDC_WIFI_OPEN, [this] { OnSecurityClicked(wifi::kOpen); });
  onCommand(IDC_WIFI_WPA, [this] { OnSecurityClicked(wifi::kWpa); });
  onCommand(IDC_WIFI_WPA2, [this] { OnSecurityClicked(wifi::kWpa2); });
  onCommand(IDC_WIFI_IP_AUTOMATIC, [this] { OnIpAddressModeClicked(wifi::kAutomatic); });
  onCommand(IDC_WIFI_IP_MANUAL, [this] { OnIpAddressModeClicked(wifi::kManual); });
  onCommand(IDC_WIFI_SHOW_PASSWORD, [this] { OnShowPassword(); });
  onCommand(IDC_WIFI_RESET, [this] { OnResetToDefaults(); });
}

// Each group goes by its first button, and the member holds the chosen button's place in it,
// counted from 0. The wifi constants assigned to these members must therefore match the order of
// the buttons in the dialog.
void CWiFiSettingsDlg::DoDataExchange(platform::CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Radio(pDX, IDC_WIFI_STANDALONE, m_operationMode);
  DDX_Radio(pDX, IDC_WIFI_OPEN, m_security);
  DDX_Radio(pDX, IDC_WIFI_IP_AUTOMATIC, m_ipAddressMode);
}

bool CWiFiSettingsDlg::OnInitDialog() {
  CDialog::OnInitDialog();

  // A missing or damaged file opens the defaults without a word: the device
  // does the same with it.
  wifi::loadOrReset(m_settings, m_serialNumber);

  SetWindowText(strings::lookup(strings::kWiFiSettings));
  strings::applyControlTexts(*this, kControlTexts);

  const std::u16string mac = wifi::readMacAddress();
  // With no address to be read, the control keeps the text it already has.
  if (!mac.empty()) SetDlgItemText(IDC_WIFI_MAC, mac);

  showRecord(true);
  // OnShowPassword() needs to know whether the edit was masked at the start, so this is noted
  // before a click can change it.
  m_initialMaskChar = GetPasswordChar(IDC_WIFI_PASSWORD);
  return true;
}

// Brings the controls into line with the record for the mode in force. fillTexts is true when a
// record or mode is shown afresh, and the edits are then overwritten; it is false after a security
// or address click, so that what the person has typed so far survives. The UpdateData(false) at
// the end is what makes the new radio selections visible.
void CWiFiSettingsDlg::showRecord(bool fillTexts) {
  std::u16string ssid;
  std::u16string password;
  if (m_settings.operationMode == wifi::kStandalone) {
    m_operationMode = wifi::kStandalone;
    // Addressing belongs to client mode, so standalone greys out these three. In client mode all
    // three are enabled first, and showIpAddressMode() then disables the address edit again if the
    // mode is automatic.
    for (int id : {IDC_WIFI_IP_AUTOMATIC, IDC_WIFI_IP_MANUAL, IDC_WIFI_IP_ADDRESS}) EnableDlgItem(id, false);
    showSecurity(m_settings.standaloneSecurity);
    ssid = wifi::textOf(m_settings.standaloneSsid);
    password = wifi::textOf(m_settings.standalonePassword);
  } else if (m_settings.operationMode == wifi::kClient) {
    m_operationMode = wifi::kClient;
    for (int id : {IDC_WIFI_IP_AUTOMATIC, IDC_WIFI_IP_MANUAL, IDC_WIFI_IP_ADDRESS}) EnableDlgItem(id, true);
    showSecurity(m_settings.clientSecurity);
    ssid = wifi::textOf(m_settings.clientSsid);
    password = wifi::textOf(m_settings.clientPassword);
    showIpAddressMode(m_settings.clientIpAddressMode, fillTexts);
  } else {
    // A mode this program does not know is shown as neither; it stays in
    // the record until the person picks one.
    m_operationMode = -1;
  }
  if (fillTexts) {
    SetDlgItemText(IDC_WIFI_SSID, ssid);
    SetDlgItemText(IDC_WIFI_PASSWORD, password);
  }
  UpdateData(false);
}

void CWiFiSettingsDlg::showSecurity(int32_t security) {
  switch (security) {
    case wifi::kOpen:
      m_security = wifi::kOpen;
      break;
    case wifi::kWpa:
      m_security = wifi::kWpa;
      break;
    case wifi::kWpa2:
    case 3:  // another value the device uses for WPA2
      m_security = wifi::kWpa2;
      break;
    default:
      return;
  }
  // An open network has no password to type or to show.
  EnableDlgItem(IDC_WIFI_PASSWORD, m_security != wifi::kOpen);
  EnableDlgItem(IDC_WIFI_SHOW_PASSWORD, m_security != wifi::kOpen);
}

void CWiFiSettingsDlg::showIpAddressMode(int32_t mode, bool fillTexts) {
  if (mode == wifi::kAutomatic) {
    m_ipAddressMode = wifi::kAutomatic;
    EnableDlgItem(IDC_WIFI_IP_ADDRESS, false);
  } else if (mode == wifi::kManual) {
    m_ipAddressMode = wifi::kManual;
    EnableDlgItem(IDC_WIFI_IP_ADDRESS, true);
    // An address the person typed is theirs until Save takes it; the stored
    // one only fills an edit with nothing in it, or the edit of a record
    // shown afresh.
    if (fillTexts || GetDlgItemText(IDC_WIFI_IP_ADDRESS).empty()) {
      SetDlgItemText(IDC_WIFI_IP_ADDRESS, wifi::formatIpAddress(m_settings.clientIpAddress));
    }
  }
}

void CWiFiSettingsDlg::say(std::u16string_view message, const platform::Cause& cause) {
  platform::AfxMessageBox(platform::MessageKind::Plain, std::u16string(message), cause, window());
}

// An empty network name is passed over, so the stored one stays, whereas an empty password is
// handed to storeText() like any other. With open security the password edit is disabled and the
// stored password is left as it is. A text that cannot be stored brings a message but does not
// stop the change of mode.
void CWiFiSettingsDlg::keepTypedTexts(wifi::TextField& ssid, wifi::TextField& password, int32_t security) {
  const std::u16string typedSsid = GetDlgItemText(IDC_WIFI_SSID);
  if (!typedSsid.empty() && !wifi::storeText(ssid, typedSsid)) {
    say(wifi::saveMessage(wifi::SaveOutcome::NetworkNameNotStorable));
  }
  if (security != wifi::kOpen && !wifi::storeText(password, GetDlgItemText(IDC_WIFI_PASSWORD))) {
    say(wifi::saveMessage(wifi::SaveOutcome::PasswordNotStorable));
  }
}

// The record still holds the mode being left when the texts are kept, so this must come before
// operationMode is set. Going from client to standalone, for example, stores the edits in the
// client fields and then fills them from the standalone ones.
void CWiFiSettingsDlg::OnModeClicked(int32_t mode) {
  UpdateData(true);
  if (mode == wifi::kStandalone && m_settings.operationMode == wifi::kClient) {
    keepTypedTexts(m_settings.clientSsid, m_settings.clientPassword, m_settings.clientSecurity);
  } else if (mode == wifi::kClient && m_settings.operationMode == wifi::kStandalone) {
    keepTypedTexts(m_settings.standaloneSsid, m_settings.standalonePassword, m_settings.standaloneSecurity);
  }
  m_settings.operationMode = mode;
  showRecord(true);
}

// Each mode has its own security, so the click goes to the one in force. In a mode that is
// neither, the record takes nothing.
void CWiFiSettingsDlg::OnSecurityClicked(int32_t security) {
  UpdateData(true);
  if (m_settings.operationMode == wifi::kStandalone) {
    m_settings.standaloneSecurity = security;
  } else if (m_settings.operationMode == wifi::kClient) {
    m_settings.clientSecurity = security;
  }
  showRecord(false);
}

void CWiFiSettingsDlg::OnIpAddressModeClicked(int32_t mode) {
  UpdateData(true);
  m_settings.clientIpAddressMode = mode;
  showRecord(false);
}

// The password is masked unless the box is ticked, and stays readable if the edit had no mask to
// begin with.
void CWiFiSettingsDlg::OnShowPassword() {
  UpdateData(true);
  // Qt masks with the desktop's one character, the one the edit started with.
  SetPasswordMask(IDC_WIFI_PASSWORD, !IsDlgButtonChecked(IDC_WIFI_SHOW_PASSWORD) && m_initialMaskChar != 0);
  window()->repaint();
}

// Replaces the whole record, so the settings of both modes and any typed texts are lost. This
// happens in memory; the file changes when Save succeeds.
void CWiFiSettingsDlg::OnResetToDefaults() {
  UpdateData(true);
  m_settings = wifi::resetRecord(m_serialNumber);
  showRecord(true);
}

void CWiFiSettingsDlg::OnOK() {
  UpdateData(true);
  // The form is built from the controls and not from the record, which does not yet hold the texts
  // typed since the last change of mode.
  const wifi::SettingsForm form{GetDlgItemText(IDC_WIFI_SSID), m_security, GetDlgItemText(IDC_WIFI_PASSWORD),
                                m_ipAddressMode, GetDlgItemText(IDC_WIFI_IP_ADDRESS)};
  platform::Cause cause;
  const wifi::SaveOutcome outcome = wifi::saveForm(m_settings, form, &cause);
  // Anything but Saved keeps the dialog open with the person's texts still in it, so they can
  // correct them and try again.
  if (outcome != wifi::SaveOutcome::Saved) {
    say(wifi::saveMessage(outcome), cause);
    // The caret goes to the field to put right; a failed write has none.
    if (const int field = fieldToFix(outcome)) GotoDlgCtrl(field);
    return;
  }
  EndDialog(platform::IDOK);
}
