#pragma once
// The wire format of the update check, the file list and the file fetch.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace net {

inline constexpr std::u16string_view kUpdateScript = u"script/update.php";
inline constexpr std::u16string_view kGetScript = u"script/get.php";
// Our server's block map of a file (net/block_map.h), in the same session.
inline constexpr std::u16string_view kMapScript = u"script/map.php";
// The version this build sends; a release sets it when it is built.
extern const std::u16string_view kClientVersion;

inline constexpr size_t kEntrySize = 284;
inline constexpr size_t kNameSize = 248;
inline constexpr size_t kTagSize = 15;
inline constexpr size_t kDigestSize = 16;
inline constexpr size_t kListHeaderSize = 4;
inline constexpr size_t kMinListSize = 30;
inline constexpr std::string_view kClientUpdatePrefix = "Client Update: http://";
inline constexpr size_t kClientUrlOffset = 15;  // the "http://" after "Client Update: "

using Digest = std::array<uint8_t, kDigestSize>;

// One file of the server's list, and one record of ver.dat. The size is kept
// in host order here; the byte order is chosen when it is encoded.
struct FileEntry {
  std::array<char, kNameSize> name{};  // UTF-8, backslash-separated, NUL-ended
  uint32_t size = 0;
  std::array<uint8_t, kTagSize> tag{};
  uint8_t checkMode = 0;  // 0: judged by digest; else by ver.dat revision
  Digest digest{};

  // The name up to its first NUL. Names are at most 247 bytes: a field with
  // no NUL is a bad name, and an empty one is returned for it, so that it
  // names no file on the card and no ver.dat record.
  std::string_view nameBytes() const;
  // The part after the last backslash.
  std::string_view baseName() const;
  void setName(std::string_view utf8);
};

enum class ByteOrder { Big, Little };

FileEntry decodeEntry(const uint8_t* bytes, ByteOrder order);
void encodeEntry(const FileEntry& entry, ByteOrder order, uint8_t* out);

// serial=..&pwd=..[&notify=1][&batch=1]&clientversion=<kClientVersion>, values unescaped.
std::u16string updateCheckBody(std::u16string_view serial, std::u16string_view password, bool notify, bool batch);

enum class ListCheck { Valid, TooShort, BadLength };
// Valid when at least 30 bytes and exactly 4 + 284 x count long.
ListCheck checkFileList(std::string_view reply);
// The header: 'L', a byte the client never reads, the count (16 bits, big-endian).
uint16_t fileListCount(std::string_view reply);
// A list of `count` entries with its header written and its entries zeroed,
// each to be filled by encodeEntry(..., ByteOrder::Big, fileListEntry(list, i)).
std::string fileListWithRoom(uint16_t count);
uint8_t* fileListEntry(std::string& list, size_t index);
// Only for a list that checkFileList() found valid.
std::vector<FileEntry> decodeFileList(std::string_view reply);

// A 'C' reply whose first 22 bytes are exactly "Client Update: http://".
bool isClientUpdateReply(std::string_view reply);

enum class FetchCheck { Valid, TooShort, NoMarker };
// Valid when at least 3 bytes long and beginning with "BF".
FetchCheck checkFetchReply(std::string_view reply);
// The same for a reply that went elsewhere as it arrived: its first bytes
// (at least the marker's length when it has them) and its whole length.
FetchCheck checkFetchReply(std::string_view firstBytes, uint64_t length);
inline constexpr std::string_view kFetchMarker = "BF";
inline constexpr size_t kFetchMarkerSize = kFetchMarker.size();

// For a fetch reply that arrives in pieces: moves what `chunk` holds of the
// marker, as far as `marker` still lacks it, from `chunk` to `marker`.
inline void takeFetchMarker(std::string& marker, std::string_view& chunk) {
  const size_t part = std::min(chunk.size(), kFetchMarkerSize - marker.size());
  marker.append(chunk.substr(0, part));
  chunk.remove_prefix(part);
}

// The body field that names list entry `index` to the fetch and map scripts.
std::u16string fileIndexField(int index);

}  // namespace net
