/*
 * Builds request bodies and converts, checks and classifies replies in memory, keeping no state
 * between calls. A received list must pass checkFileList() before decodeFileList(), which reads as
 * many entries as the header counts without looking at the length again. A list is built the other
 * way round: fileListWithRoom() fixes its size, then encodeEntry() fills each slot that
 * fileListEntry() points to. Byte order touches only an entry's size field; the other fields are
 * copied byte for byte.
 */
#include "net/update_protocol.h"

#include <algorithm>
#include <cstring>

#include "platform/utf.h"

namespace net {
namespace {

uint32_t readSize(const uint8_t* p, ByteOrder order) {
  if (order == ByteOrder::Big) {
    // Widening each byte first keeps the shift by 24 out of an int's sign bit. The bytes 00 00 01
    // 1C give 284 here.
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
  }
  return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | uint32_t{p[0]};
}

void writeSize(uint32_t size, ByteOrder order, uint8_t* p) {
  for (int i = 0; i < 4; ++i) {
    const int shift = order == ByteOrder::Big ? 24 - 8 * i : 8 * i;
    p[i] = static_cast<uint8_t>(size >> shift);
  }
}

// The fields follow the name without gaps: 248 + 4 = 252, + 15 = 267, + 1 = 268, and 16 digest
// bytes end at 284, kEntrySize.
constexpr size_t kSizeOffset = 248;
constexpr size_t kTagOffset = 252;
constexpr size_t kModeOffset = 267;
constexpr size_t kDigestOffset = 268;

}  // namespace

std::string_view FileEntry::nameBytes() const {
  const auto end = std::find(name.begin(), name.end(), '\0');
  if (end == name.end()) return {};
  return {name.data(), static_cast<size_t>(end - name.begin())};
}

std::string_view FileEntry::baseName() const {
  const std::string_view full = nameBytes();
  const size_t slash = full.rfind('\\');
  return slash == std::string_view::npos ? full : full.substr(slash + 1);
}

void FileEntry::setName(std::string_view utf8) {
  // Clearing first leaves nothing of a longer old name for encodeEntry() to copy out, and the
  // limit of 247 bytes below keeps the final NUL that nameBytes() needs. Longer names are cut.
  name.fill('\0');
  std::copy_n(utf8.begin(), std::min(utf8.size(), kNameSize - 1), name.begin());
}

FileEntry decodeEntry(const uint8_t* bytes, ByteOrder order) {
  FileEntry entry;
  std::memcpy(entry.name.data(), bytes, kNameSize);
  entry.size = readSize(bytes + kSizeOffset, order);
  std::memcpy(entry.tag.data(), bytes + kTagOffset, kTagSize);
  entry.checkMode = bytes[kModeOffset];
  std::memcpy(entry.digest.data(), bytes + kDigestOffset, kDigestSize);
  return entry;
}

void encodeEntry(const FileEntry& entry, ByteOrder order, uint8_t* out) {
  std::memcpy(out, entry.name.data(), kNameSize);
  writeSize(entry.size, order, out + kSizeOffset);
  std::memcpy(out + kTagOffset, entry.tag.data(), kTagSize);
  out[kModeOffset] = entry.checkMode;
  std::memcpy(out + kDigestOffset, entry.digest.data(), kDigestSize);
}

std::u16string updateCheckBody(std::u16string_view serial, std::u16string_view password, bool notify, bool batch) {
  std::u16string body = u"serial=";
  body += serial;
  body += u"&pwd=";
  body += password;
  if (notify) body += u"&notify=1";
  if (batch) body += u"&batch=1";
  body += u"&clientversion=";
  body += kClientVersion;
  return body;
}

uint16_t fileListCount(std::string_view reply) {
  if (reply.size() < kListHeaderSize) return 0;
  // Through uint8_t, since a signed char of 0x80 or more would extend its sign into the count.
  // Bytes 01 2C give 300.
  return static_cast<uint16_t>(static_cast<uint8_t>(reply[2]) << 8 | static_cast<uint8_t>(reply[3]));
}

std::string fileListWithRoom(uint16_t count) {
  std::string list(kListHeaderSize + kEntrySize * count, '\0');
  list[0] = 'L';
  list[2] = static_cast<char>(count >> 8);
  list[3] = static_cast<char>(count & 0xFF);
  return list;
}

// The pointer lasts only while the list's buffer stays put, and `index` must be below the count,
// as it is not checked.
uint8_t* fileListEntry(std::string& list, size_t index) {
  return reinterpret_cast<uint8_t*>(list.data()) + kListHeaderSize + kEntrySize * index;
}

ListCheck checkFileList(std::string_view reply) {
  // An empty list, 4 bytes long, ends here as TooShort although its length matches its count.
  if (reply.size() < kMinListSize) return ListCheck::TooShort;
  if (reply.size() != kListHeaderSize + kEntrySize * fileListCount(reply)) return ListCheck::BadLength;
  return ListCheck::Valid;
}

std::vector<FileEntry> decodeFileList(std::string_view reply) {
  const uint16_t count = fileListCount(reply);
  std::vector<FileEntry> entries;
  entries.reserve(count);
  const auto* bytes = reinterpret_cast<const uint8_t*>(reply.data()) + kListHeaderSize;
  for (uint16_t i = 0; i < count; ++i) entries.push_back(decodeEntry(bytes + i * kEntrySize, ByteOrder::Big));
  return entries;
}

bool isClientUpdateReply(std::string_view reply) { return reply.starts_with(kClientUpdatePrefix); }

FetchCheck checkFetchReply(std::string_view reply) {
  // substr() shortens its range for a reply under two bytes, so the length test gets to answer.
  return checkFetchReply(reply.substr(0, kFetchMarker.size()), reply.size());
}

FetchCheck checkFetchReply(std::string_view firstBytes, uint64_t length) {
  if (length < 3) return FetchCheck::TooShort;
  if (!firstBytes.starts_with(kFetchMarker)) return FetchCheck::NoMarker;
  return FetchCheck::Valid;
}

std::u16string fileIndexField(int index) { return u"f=" + platform::asciiToUtf16(std::to_string(index)); }

}  // namespace net
