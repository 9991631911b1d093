/*
 * Turns a catalog snapshot into one byte string and back. The layout is a file count, then for
 * each file a fixed-size entry, the length of its path and the path itself, with numbers
 * big-endian. Decoding eats the view from the front in that same order, so the two functions must
 * change together.
 */
#include "server/listing_codec.h"

#include <cstdint>

namespace server {
namespace {

constexpr size_t kLengthSize = 4;

void appendLength(std::string& bytes, size_t value) {
  const auto length = static_cast<uint32_t>(value);
  // The highest byte goes first: 258 becomes 0, 0, 1, 2. The value must fit in 32 bits.
  for (size_t i = 0; i < kLengthSize; ++i) bytes += static_cast<char>(length >> (24 - 8 * i));
}

// The length at the front of `bytes`, taken off; nothing when it is cut.
std::optional<uint32_t> takeLength(std::string_view& bytes) {
  if (bytes.size() < kLengthSize) return std::nullopt;
  uint32_t length = 0;
  // The cast to uint8_t keeps a byte such as 0xFF at 255 where char is signed, instead of
  // spreading its sign over the upper bits.
  for (size_t i = 0; i < kLengthSize; ++i) length = length << 8 | static_cast<uint8_t>(bytes[i]);
  bytes.remove_prefix(kLengthSize);
  return length;
}

}  // namespace

std::string encodeListing(const CatalogSnapshot& files) {
  std::string bytes;
  appendLength(bytes, files.size());
  for (const CatalogFile& file : files) {
    const size_t at = bytes.size();
    bytes.resize(at + net::kEntrySize);
    // The address is taken after the resize, which may have moved the string's storage.
    net::encodeEntry(file.entry, net::ByteOrder::Big, reinterpret_cast<uint8_t*>(bytes.data()) + at);
    const std::string path = file.path.string();
    appendLength(bytes, path.size());
    bytes += path;
  }
  return bytes;
}

std::optional<CatalogSnapshot> decodeListing(std::string_view bytes) {
  const auto count = takeLength(bytes);
  if (!count) return std::nullopt;
  CatalogSnapshot files;
  for (uint32_t i = 0; i < *count; ++i) {
    if (bytes.size() < net::kEntrySize) return std::nullopt;
    const net::FileEntry entry = net::decodeEntry(reinterpret_cast<const uint8_t*>(bytes.data()), net::ByteOrder::Big);
    bytes.remove_prefix(net::kEntrySize);
    const auto length = takeLength(bytes);
    if (!length || bytes.size() < *length) return std::nullopt;
    // Maps are not kept: Catalog::blockMapOf finds the catalog's own.
    files.push_back({entry, std::filesystem::path(bytes.substr(0, *length)), nullptr});
    bytes.remove_prefix(*length);
  }
  // Bytes left after the last file mean the count and the content disagree, so the whole listing
  // is rejected.
  if (!bytes.empty()) return std::nullopt;
  return files;
}

}  // namespace server
