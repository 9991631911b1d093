#include "wifi/wifi_settings_file.h"

#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/atomic_file.h"
#include "platform/card_directory.h"

namespace wifi {
namespace {

constexpr std::string_view kFolderName = "wifi";

// Up to `size` bytes from where the file stands; fewer only at its end or on
// a failed read.
size_t readUpTo(int fd, uint8_t* out, size_t size) {
  size_t filled = 0;
  while (filled < size) {
    const ssize_t got = ::read(fd, out + filled, size - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<size_t>(got);
  }
  return filled;
}

std::string_view asChars(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// `error` tells why when the result is not kSaved.
SaveResult writeSettings(const WiFiSettingsRecord& record, int& error) {
  const RecordBytes bytes = encodeRecord(record);
  const uint32_t check = checkValue(bytes);
  const std::array<uint8_t, 4> checkBytes{static_cast<uint8_t>(check), static_cast<uint8_t>(check >> 8),
                                          static_cast<uint8_t>(check >> 16), static_cast<uint8_t>(check >> 24)};
  // Reached without passing a link. A new or reformatted card has no folder
  // yet: it is made as the device makes it, so that the settings saved are
  // there when the device first starts from the card.
  const auto root = platform::CardDirectory::root();
  const auto folder =
      root ? root->descend(kFolderName, true) : platform::Result<platform::CardDirectory>(root.failure());
  const auto failed = [&error](SaveResult result, int reason) {
    error = reason;
    return result;
  };
  if (!folder) return failed(kCannotCreate, folder.error());
  auto writer = folder->replacement(platform::splitPath(kSettingsFileName).name);
  if (!writer) return failed(kCannotCreate, writer.error());
  if (const auto written = writer->write(asChars(bytes)); !written) return failed(kRecordWriteFailed, written.error());
  auto written = writer->write(asChars(checkBytes));
  if (written) written = writer->commit();
  if (!written) return failed(kCheckWriteFailed, written.error());
  return kSaved;
}

}  // namespace

LoadResult loadSettings(WiFiSettingsRecord& record) {
  const auto file = platform::openCardFileForReading(kSettingsFileName);
  if (!file) return kCannotOpen;
  RecordBytes bytes;
  if (readUpTo(file->get(), bytes.data(), bytes.size()) != bytes.size()) return kRecordShort;
  std::array<uint8_t, 4> check;
  if (readUpTo(file->get(), check.data(), check.size()) != check.size()) return kNoCheckValue;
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

SaveResult saveSettings(const WiFiSettingsRecord& record, platform::Cause* cause) {
  int error = 0;
  const SaveResult result = writeSettings(record, error);
  if (result != kSaved && cause) *cause = platform::Cause::fileError(kSettingsFileName, error);
  return result;
}

std::u16string readMacAddress() {
  const auto file = platform::openCardFileForReading(kMacFileName);
  if (!file) return {};
  // Read as text: the line ends at LF, a CR before it belongs to the line end,
  // and a zero byte ends the text.
  uint8_t head[kMaxMacCharacters + 1];
  const size_t got = readUpTo(file->get(), head, sizeof head);
  std::u16string line;
  for (size_t i = 0; i < got && head[i] != '\n' && head[i] != 0; ++i) line += static_cast<char16_t>(head[i]);
  if (!line.empty() && line.back() == u'\r') line.pop_back();
  if (line.size() > kMaxMacCharacters) line.resize(kMaxMacCharacters);
  return line;
}

}  // namespace wifi
