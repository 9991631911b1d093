/*
 * Converts the settings record to and from its 280 file bytes and handles the text inside its
 * fixed-size fields. Encoding and decoding send a writer or a reader through the same field walk,
 * each keeping its own position in the bytes. The text functions treat a zero byte as the end, or
 * the field's end when there is none.
 */
#include "wifi/wifi_settings_record.h"

#include <algorithm>

namespace wifi {
namespace {

// Encoding and decoding walk the fields in file order through this one list,
// so the layout is written down once.
template <class Record, class Visit>
void forEachField(Record& record, Visit&& visit) {
  // These calls are the file layout: six 4-byte values and four 64-byte texts, 280 bytes in all.
  // The writer and reader don't check their position against the fields, so any change here must
  // still add up to kRecordSize.
  visit(record.operationMode);
  visit(record.standaloneSsid);
  visit(record.standalonePassword);
  visit(record.standaloneSecurity);
  visit(record.clientSsid);
  visit(record.clientPassword);
  visit(record.clientSecurity);
  visit(record.clientIpAddressMode);
  visit(record.clientIpAddress);
  visit(record.reserved);
}

class FieldWriter {
 public:
  explicit FieldWriter(RecordBytes& bytes) : m_bytes(bytes) {}
  void operator()(int32_t value) { (*this)(static_cast<uint32_t>(value)); }
  void operator()(uint32_t value) {
    // Lowest byte first whatever the host's byte order: 0xC0A80102 is written as 02 01 A8 C0.
    for (int shift = 0; shift < 32; shift += 8) m_bytes[m_pos++] = static_cast<uint8_t>(value >> shift);
  }
  template <size_t N>
  void operator()(const std::array<uint8_t, N>& field) {
    std::copy(field.begin(), field.end(), m_bytes.begin() + static_cast<ptrdiff_t>(m_pos));
    m_pos += N;
  }

 private:
  RecordBytes& m_bytes;
  size_t m_pos = 0;
};

class FieldReader {
 public:
  explicit FieldReader(std::span<const uint8_t, kRecordSize> bytes) : m_bytes(bytes) {}
  void operator()(int32_t& value) {
    uint32_t raw;
    (*this)(raw);
    value = static_cast<int32_t>(raw);
  }
  void operator()(uint32_t& value) {
    value = 0;
    // Widened before the shift, since a byte of 0x80 or more shifted by 24 would not fit a signed
    // int.
    for (int shift = 0; shift < 32; shift += 8) value |= static_cast<uint32_t>(m_bytes[m_pos++]) << shift;
  }
  template <size_t N>
  void operator()(std::array<uint8_t, N>& field) {
    std::copy_n(m_bytes.begin() + static_cast<ptrdiff_t>(m_pos), N, field.begin());
    m_pos += N;
  }

 private:
  std::span<const uint8_t, kRecordSize> m_bytes;
  size_t m_pos = 0;
};

void cutAtLineEnd(TextField& field) {
  const auto end = std::find_if(field.begin(), field.end(), [](uint8_t c) { return c == '\r' || c == '\n'; });
  // Only the line end is overwritten. Bytes after it stay in the field and are encoded again, but
  // textOf stops before them.
  if (end != field.end()) *end = 0;
}

}  // namespace

RecordBytes encodeRecord(const WiFiSettingsRecord& record) {
  RecordBytes bytes{};
  FieldWriter writer(bytes);
  forEachField(record, writer);
  return bytes;
}

WiFiSettingsRecord decodeRecord(std::span<const uint8_t, kRecordSize> bytes) {
  WiFiSettingsRecord record;
  FieldReader reader(bytes);
  forEachField(record, reader);
  return record;
}

uint32_t checkValue(std::span<const uint8_t> bytes) {
  uint32_t hash = 5381;
  // Unsigned arithmetic wraps modulo 2^32. A single byte 1 gives 5381 * 33 + 1 = 177574; no bytes
  // give 5381.
  for (uint8_t byte : bytes) hash = hash * 33 + byte;
  return hash;
}

std::u16string textOf(const TextField& field) {
  const auto end = std::find(field.begin(), field.end(), 0);
  return std::u16string(field.begin(), end);
}

bool storeText(TextField& field, std::u16string_view text) {
  // Cut first, so a character past the 64th can't cause a refusal.
  text = text.substr(0, kTextFieldSize);
  if (std::any_of(text.begin(), text.end(), [](char16_t c) { return c > 0xFF; })) return false;
  field.fill(0);
  std::copy(text.begin(), text.end(), field.begin());
  return true;
}

void cleanTextFields(WiFiSettingsRecord& record) {
  for (TextField* field :
       {&record.standaloneSsid, &record.standalonePassword, &record.clientSsid, &record.clientPassword}) {
    cutAtLineEnd(*field);
  }
}

WiFiSettingsRecord resetRecord(std::string_view serialNumber) {
  WiFiSettingsRecord record;
  const std::string ssid = "KVL-X-" + std::string(serialNumber.substr(0, kMaxSerialCharacters));
  // At most 6 + 20 = 26 bytes, so the copy fits the field and the zeros left behind it end the
  // text.
  std::copy(ssid.begin(), ssid.end(), record.standaloneSsid.begin());
  return record;
}

std::string serialForReset(std::u16string_view serialNumber) {
  std::string serial;
  for (char16_t c : serialNumber.substr(0, kMaxSerialCharacters)) serial += c > 0xFF ? '?' : static_cast<char>(c);
  return serial;
}

}  // namespace wifi
