#pragma once
// The WiFi settings dialog: the device's operation mode, each mode's network
// name, security and password, the client's IP addressing, and the MAC
// address. It edits a copy of the settings record and writes the card's file
// only when Save succeeds; Cancel leaves the card as it was.

#include <string>

#include "platform/cause.h"
#include "platform/gui/cdialog.h"
#include "wifi/wifi_settings_record.h"

class CWiFiSettingsDlg : public platform::CDialog {
 public:
  static constexpr int IDD = 130;

  explicit CWiFiSettingsDlg(platform::CDialog* parent = nullptr);

  // Set by the caller before the dialog opens; it only names the standalone
  // network of the reset record. Single-byte text, at most 20 characters.
  std::string m_serialNumber;

  // The radio-group selections, exchanged with the controls: operation mode,
  // security and IP address mode; -1 when no button of a group holds.
  int m_operationMode = 0;
  int m_security = 0;
  int m_ipAddressMode = 0;

  // The record as it stands in memory.
  const wifi::WiFiSettingsRecord& settings() const { return m_settings; }

 protected:
  void DoDataExchange(platform::CDataExchange* pDX) override;
  bool OnInitDialog() override;
  // Save, from button 1 and the Enter key.
  void OnOK() override;

 private:
  void showRecord(bool fillTexts);
  void showSecurity(int32_t security);
  void showIpAddressMode(int32_t mode, bool fillTexts);
  // Keeps what was typed for the mode being left, before the other one shows.
  void keepTypedTexts(wifi::TextField& ssid, wifi::TextField& password, int32_t security);
  // The cause, when there is one, as the box's details.
  void say(std::u16string_view message, const platform::Cause& cause = {});

  void OnModeClicked(int32_t mode);
  void OnSecurityClicked(int32_t security);
  void OnIpAddressModeClicked(int32_t mode);
  void OnShowPassword();
  void OnResetToDefaults();

  wifi::WiFiSettingsRecord m_settings;
  char16_t m_initialMaskChar = 0;
};
