#include "wifi/wifi_settings_file.h"

#include <cstdio>
#include <memory>

#include "platform/atomic_file.h"

namespace wifi {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string_view asChars(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

LoadResult loadSettings(WiFiSettingsRecord& record) {
  const File file(std::fopen(kSettingsFileName, "rb"));
  if (!file) return kCannotOpen;
  RecordBytes bytes;
  if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return kRecordShort;
  std::array<uint8_t, 4> check;
  if (std::fread(check.data(), 1, check.size(), file.get()) != check.size()) return kNoCheckValue;
  const uint32_t stored = check[0] | check[1] << 8 | check[2] << 16 | static_cast<uint32_t>(check[3]) << 24;
  if (stored != checkValue(bytes)) return kCheckMismatch;
  record = decodeRecord(bytes);
  return kLoaded;
}

LoadResult loadOrReset(WiFiSettingsRecord& record, std::string_view serialNumber) {
  const LoadResult result = loadSettings(record);
  if (result != kLoaded) record = resetRecord(serialNumber);
  if (result != kCannotOpen) cleanTextFields(record);
  return result;
}

SaveResult saveSettings(const WiFiSettingsRecord& record) {
  const RecordBytes bytes = encodeRecord(record);
  const uint32_t check = checkValue(bytes);
  const std::array<uint8_t, 4> checkBytes{static_cast<uint8_t>(check), static_cast<uint8_t>(check >> 8),
                                          static_cast<uint8_t>(check >> 16), static_cast<uint8_t>(check >> 24)};
  platform::AtomicFileWriter writer(kSettingsFileName);
  if (!writer.isOpen()) return kCannotCreate;
  if (!writer.write(asChars(bytes))) return kRecordWriteFailed;
  if (!writer.write(asChars(checkBytes)) || !writer.commit()) return kCheckWriteFailed;
  return kSaved;
}

std::u16string readMacAddress() {
  const File file(std::fopen(kMacFileName, "rb"));
  if (!file) return {};
  // Read as text: the line ends at LF, a CR before it belongs to the line end,
  // and a zero byte ends the text.
  std::u16string line;
  for (int c; line.size() <= kMaxMacCharacters && (c = std::fgetc(file.get())) != EOF && c != '\n' && c != 0;) {
    line += static_cast<char16_t>(c);
  }
  if (!line.empty() && line.back() == u'\r') line.pop_back();
  if (line.size() > kMaxMacCharacters) line.resize(kMaxMacCharacters);
  return line;
}

}  // namespace wifi
