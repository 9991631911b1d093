// The WiFi settings file lies on a card that the device and anybody else may
// have written; the IP address comes from a person's typing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "wifi/ip_address.h"
#include "wifi/wifi_settings_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= wifi::kRecordSize) {
    const std::span<const uint8_t, wifi::kRecordSize> bytes(data, wifi::kRecordSize);
    wifi::WiFiSettingsRecord record = wifi::decodeRecord(bytes);
    // Every byte goes back where it came from.
    const wifi::RecordBytes again = wifi::encodeRecord(record);
    if (!std::equal(again.begin(), again.end(), bytes.begin())) std::abort();
    wifi::cleanTextFields(record);
    for (const wifi::TextField* field : {&record.standaloneSsid, &record.clientPassword}) {
      if (wifi::textOf(*field).size() > wifi::kTextFieldSize) std::abort();
    }
    data += wifi::kRecordSize;
    size -= wifi::kRecordSize;
  }
  // The rest as typed text, one character per byte.
  const std::u16string typed(data, data + size);
  if (const auto address = wifi::parseIpAddress(typed)) {
    if (wifi::parseIpAddress(wifi::formatIpAddress(*address)) != address) std::abort();
  }
  return 0;
}
