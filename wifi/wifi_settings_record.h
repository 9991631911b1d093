#pragma once
// The device's WiFi settings record: one network configuration for each
// operation mode and the mode in force, kept byte for byte as the device
// stores it, so that fields this program never sets go back unchanged.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace wifi {

inline constexpr size_t kRecordSize = 280;
inline constexpr size_t kTextFieldSize = 64;
inline constexpr size_t kMaxSerialCharacters = 20;

enum OperationMode : int32_t { kStandalone = 0, kClient = 1 };
enum Security : int32_t { kOpen = 0, kWpa = 1, kWpa2 = 2 };
enum IpAddressMode : int32_t { kAutomatic = 0, kManual = 1 };

// Single-byte characters, each byte the code of its character (U+0000 to
// U+00FF). A shorter text ends with a zero byte; a text of exactly 64 bytes
// has none.
using TextField = std::array<uint8_t, kTextFieldSize>;

struct WiFiSettingsRecord {
  int32_t operationMode = kStandalone;
  TextField standaloneSsid{};
  TextField standalonePassword{};
  int32_t standaloneSecurity = kOpen;
  TextField clientSsid{};
  TextField clientPassword{};
  int32_t clientSecurity = kOpen;
  int32_t clientIpAddressMode = kAutomatic;
  uint32_t clientIpAddress = 0;  // a.b.c.d as (a << 24) | (b << 16) | (c << 8) | d
  std::array<uint8_t, 4> reserved{};

  bool operator==(const WiFiSettingsRecord&) const = default;
};

using RecordBytes = std::array<uint8_t, kRecordSize>;

// The record as it lies in the file: little-endian integers, fields in order.
RecordBytes encodeRecord(const WiFiSettingsRecord& record);
WiFiSettingsRecord decodeRecord(std::span<const uint8_t, kRecordSize> bytes);

// djb2 over the record bytes: the file's check value.
uint32_t checkValue(std::span<const uint8_t> bytes);

// The text up to its zero byte or the end of the field.
std::u16string textOf(const TextField& field);

// Stores the first 64 characters of `text`, zero-filling the rest of the
// field. False, with the field unchanged, when one of those characters has no
// single-byte code.
bool storeText(TextField& field, std::u16string_view text);

// Cuts each text field at its first carriage return or line feed.
void cleanTextFields(WiFiSettingsRecord& record);

// The defaults: standalone mode named "KVL-X-" and the first 20 characters
// of the serial number, everything else zero.
WiFiSettingsRecord resetRecord(std::string_view serialNumber);

// The serial number as the reset record takes it: at most 20 single-byte
// characters; a character without a single-byte code becomes '?'.
std::string serialForReset(std::u16string_view serialNumber);

}  // namespace wifi
