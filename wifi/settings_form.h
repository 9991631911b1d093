#pragma once
// Save: what the person entered, checked and stored into the record for the
// mode in force, then written to the card. The dialog and the console both
// save through here, so they refuse the same entries with the same words.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/cause.h"
#include "wifi/wifi_settings_record.h"

namespace wifi {

// The entries as the dialog's controls hold them when Save is pressed.
struct SettingsForm {
  std::u16string ssid;
  int32_t security = kOpen;
  std::u16string password;  // taken only when security is not open
  int32_t ipAddressMode = kAutomatic;
  std::u16string ipAddress;  // taken only in client mode with manual addressing
};

enum class SaveOutcome {
  Saved,
  NetworkNameEmpty,
  NetworkNameNotStorable,
  InvalidIpAddress,
  PasswordEmpty,
  PasswordNotStorable,
  PasswordLength,
  WriteFailed,
};

// Stores the form into the record for its mode (standalone for mode 0, the
// client configuration for any other) and saves it. Fields stored before a
// refusal stay stored in the record; the file changes only on Saved.
// On WriteFailed `cause`, when given, names the file and the system's reason.
SaveOutcome saveForm(WiFiSettingsRecord& record, const SettingsForm& form, platform::Cause* cause = nullptr);

// A WPA or WPA2 passphrase is 8 to 63 characters; the device cannot join a
// network with any other.
inline constexpr size_t kMinWpaPassword = 8;
inline constexpr size_t kMaxWpaPassword = 63;

// The message for a refused save; empty for Saved. The device's own refusals
// are in English whatever the UI language, the length rule in the UI
// language.
std::u16string_view saveMessage(SaveOutcome outcome);

}  // namespace wifi
