/*
 * Builds the settings file as the encoded record followed by its check value, and supplies a
 * filled-in record to put in it.
 */
#include "tests/support/wifi_card.h"

#include <algorithm>

namespace testing_support {

std::string settingsFileBytes(const wifi::WiFiSettingsRecord& record) {
  const wifi::RecordBytes bytes = wifi::encodeRecord(record);
  const uint32_t check = wifi::checkValue(bytes);
  std::string file(bytes.begin(), bytes.end());
  // Appends the check value low byte first: 0x01020304 becomes 04 03 02 01.
  for (int shift = 0; shift < 32; shift += 8) file += static_cast<char>(check >> shift);
  return file;
}

wifi::TextField field(const std::string& text, const std::string& junk) {
  wifi::TextField field{};
  const std::string bytes = junk.empty() ? text : text + '\0' + junk;
  // Longer input is cut to the field's size, and shorter input leaves the rest zero. "Field unit"
  // with "old name" takes 10 + 1 + 8 = 19 bytes.
  std::copy_n(bytes.begin(), std::min(bytes.size(), field.size()), field.begin());
  return field;
}

wifi::WiFiSettingsRecord sampleRecord() {
  wifi::WiFiSettingsRecord record;
  record.operationMode = wifi::kClient;
  record.standaloneSsid = field("Field unit", "old name");
  record.standalonePassword = field("stand-pw");
  record.standaloneSecurity = wifi::kWpa;
  record.clientSsid = field("Workshop");
  // A single byte 0xE4, not UTF-8; the escape ends at the "s", which is no hex digit.
  record.clientPassword = field("p\xE4sswort");
  record.clientSecurity = 3;
  record.clientIpAddressMode = wifi::kManual;
  record.clientIpAddress = 0xC0A80114;  // 192.168.1.20
  record.reserved = {0xDE, 0xAD, 0xBE, 0xEF};
  return record;
}

}  // namespace testing_support
