/*
 * Checks a form's entries and copies them into a settings record, then hands the record to
 * saveSettings for writing. The network name, and in client mode the address, are settled first;
 * the password comes last through code shared by both modes. Each refusal returns at once as a
 * SaveOutcome, which saveMessage turns into words.
 */
#include "wifi/settings_form.h"

#include "text/string_table.h"
#include "wifi/ip_address.h"
#include "wifi/wifi_settings_file.h"

namespace wifi {
namespace {

bool isWpa(int32_t security) { return security == kWpa || security == kWpa2; }

bool wpaPasswordLengthFits(std::u16string_view password) {
  return password.size() >= kMinWpaPassword && password.size() <= kMaxWpaPassword;
}

}  // namespace

SaveOutcome saveForm(WiFiSettingsRecord& record, const SettingsForm& form, platform::Cause* cause) {
  if (form.ssid.empty()) return SaveOutcome::NetworkNameEmpty;

  // Both branches set this to their own mode's field, so the password checks below need no mode
  // test and never meet a null pointer.
  TextField* password = nullptr;
  if (record.operationMode == kStandalone) {
    if (!storeText(record.standaloneSsid, form.ssid)) return SaveOutcome::NetworkNameNotStorable;
    record.standaloneSecurity = form.security;
    password = &record.standalonePassword;
  } else {
    if (!storeText(record.clientSsid, form.ssid)) return SaveOutcome::NetworkNameNotStorable;
    if (form.ipAddressMode == kManual) {
      // Parsed before the client security and address mode are assigned, so a bad address leaves
      // those two as they were; the name is already replaced.
      const std::optional<uint32_t> address = parseIpAddress(form.ipAddress);
      if (!address) return SaveOutcome::InvalidIpAddress;
      record.clientIpAddress = *address;
    } else {
      record.clientIpAddress = 0;
    }
    record.clientSecurity = form.security;
    record.clientIpAddressMode = form.ipAddressMode;
    password = &record.clientPassword;
  }

  // With open security the password stays as stored, for when the network
  // is secured again.
  if (form.security != kOpen) {
    if (form.password.empty()) return SaveOutcome::PasswordEmpty;
    // Work on a copy: storeText can succeed and the length still be refused, and then the record
    // must keep its old password.
    TextField stored = *password;
    if (!storeText(stored, form.password)) return SaveOutcome::PasswordNotStorable;
    // Measures the entry, not the stored copy, which storeText cuts to 64 bytes. A 70-character
    // entry is therefore refused, not shortened.
    if (isWpa(form.security) && !wpaPasswordLengthFits(form.password)) return SaveOutcome::PasswordLength;
    *password = stored;
  }

  return saveSettings(record, cause) == kSaved ? SaveOutcome::Saved : SaveOutcome::WriteFailed;
}

std::u16string_view saveMessage(SaveOutcome outcome) {
  switch (outcome) {
    case SaveOutcome::Saved:
      return {};
    case SaveOutcome::NetworkNameEmpty:
      return u"Error: Network name is empty";
    case SaveOutcome::NetworkNameNotStorable:
      return u"Error: Network name has characters the device cannot store";
    case SaveOutcome::InvalidIpAddress:
      return u"Invalid IP address";
    case SaveOutcome::PasswordEmpty:
      return u"Error: password is empty";
    case SaveOutcome::PasswordNotStorable:
      return u"Error: password has characters the device cannot store";
    case SaveOutcome::PasswordLength:
      return strings::lookup(strings::kWpaPasswordLength);
    case SaveOutcome::WriteFailed:
      return u"Error saving settings";
  }
  return {};
}

}  // namespace wifi
