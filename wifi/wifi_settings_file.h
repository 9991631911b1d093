#pragma once
// The device's WiFi files on the card, relative to the working directory:
// "wifi/wifisettings.dat", the record followed by its check value, and
// "wifi/mac.txt", whose first line is the device's MAC address. The folder
// "wifi" is made by a save when the card has none (a new card).

#include <string>
#include <string_view>

#include "platform/cause.h"
#include "wifi/wifi_settings_record.h"

namespace wifi {

inline constexpr const char* kSettingsFileName = "wifi/wifisettings.dat";
inline constexpr const char* kMacFileName = "wifi/mac.txt";
inline constexpr size_t kSettingsFileSize = kRecordSize + 4;
inline constexpr size_t kMaxMacCharacters = 19;

enum LoadResult : int {
  kLoaded = 0,
  kCannotOpen = -1,
  kRecordShort = -2,    // fewer than 280 bytes
  kNoCheckValue = -3,   // the 4 bytes after the record are missing
  kCheckMismatch = -4,  // the check value is not that of the record
};

enum SaveResult : int {
  kSaved = 0,
  kCannotCreate = -1,  // for instance when "wifi" is a file or a link
  kRecordWriteFailed = -2,
  kCheckWriteFailed = -3,  // also when the finished file cannot take the old one's place
};

// Reads the settings file into `record`; on any result but kLoaded the record
// is left as it was and the caller resets it.
LoadResult loadSettings(WiFiSettingsRecord& record);

// The record as the dialog opens with it: the file's when it loads, else the
// reset record for the serial number; text fields cleaned whenever the file
// could be opened. Returns what loading gave.
LoadResult loadOrReset(WiFiSettingsRecord& record, std::string_view serialNumber);

// Writes the record and its check value. The file on the card is replaced
// only once the new one is complete, so a failed save leaves the old one.
// On failure `cause`, when given, names the file and the system's reason.
SaveResult saveSettings(const WiFiSettingsRecord& record, platform::Cause* cause = nullptr);

// The first line of the MAC file, at most 19 characters, each byte read as
// the character of its code; empty when there is no file or no text.
std::u16string readMacAddress();

}  // namespace wifi
