#pragma once
// Settings files as the device writes them, for tests that put one on a card.

#include <string>

#include "wifi/wifi_settings_record.h"

namespace testing_support {

// The 284 bytes of "wifi/wifisettings.dat" for a record.
std::string settingsFileBytes(const wifi::WiFiSettingsRecord& record);

// A text field holding `text`, with `junk` after its zero byte, as a device
// that reuses its buffers leaves it.
wifi::TextField field(const std::string& text, const std::string& junk = "");

// A record that differs from the defaults in every field, with bytes this
// program never sets (reserved, text after the zero) filled in.
wifi::WiFiSettingsRecord sampleRecord();

}  // namespace testing_support
