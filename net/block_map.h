#pragma once
// A file's block map: what a client needs to tell which blocks of a new
// version it already holds in its old copy, so that it fetches only the
// rest. The server makes one per catalog file once per change of the
// catalog; the client scans its old copy with the rolling checksum at every
// byte offset (so bytes inserted or removed shift nothing else) and checks
// each candidate with the strong one.
//
// On the wire (all numbers little-endian):
//   "MXBM"            4 bytes, the format's mark
//   version           1 byte, kBlockMapVersion
//   reserved          3 bytes, zero
//   file size         8 bytes
//   block size        4 bytes, a power of two from kSmallestBlock to kLargestBlock
//   block count       4 bytes, ceil(file size / block size)
//   file MD5          16 bytes
//   per block:        4 bytes rolling checksum, 8 bytes strong checksum
// The last block may be short; its checksums are of its own bytes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/update_protocol.h"

namespace net {

inline constexpr std::string_view kBlockMapMark = "MXBM";
inline constexpr uint8_t kBlockMapVersion = 1;
inline constexpr uint32_t kSmallestBlock = 4096;
inline constexpr uint32_t kLargestBlock = 1u << 20;
inline constexpr size_t kBlockMapHeaderSize = 4 + 1 + 3 + 8 + 4 + 4 + kDigestSize;
inline constexpr size_t kBlockMapEntrySize = 4 + 8;
// The header of a file list whose server has a map of each large file
// (script/map.php); the client asks no other server for one.
inline constexpr std::string_view kBlockMapsHeader = "X-Meridax-Block-Maps";

// Files smaller than this have no map: the client fetches them whole, and
// the server neither makes nor offers one.
inline constexpr uint64_t kBlockMapThreshold = uint64_t{1} << 20;

// The first 8 bytes of a block's MD5.
using StrongSum = std::array<uint8_t, 8>;

struct BlockMap {
  uint64_t fileSize = 0;
  uint32_t blockSize = kSmallestBlock;
  Digest fileDigest{};
  std::vector<uint32_t> rolling;  // one a block
  std::vector<StrongSum> strong;  // one a block
};

// The block size for a file of `size` bytes: the power of two at or above
// its square root, within kSmallestBlock and kLargestBlock, so that a map
// stays small for a large file and a change costs little for a small one.
uint32_t blockSizeFor(uint64_t size);

// The rolling checksum of `bytes` (rsync's: two 16-bit sums).
uint32_t rollingChecksum(std::string_view bytes);

// The same after the window moves one byte: `out` leaves at its front,
// `in` joins at its back; `length` is the window's.
uint32_t rollChecksum(uint32_t checksum, uint8_t out, uint8_t in, uint32_t length);

StrongSum strongChecksum(std::string_view bytes);

std::string encodeBlockMap(const BlockMap& map);
// Nothing for anything but a whole map of this version whose figures agree
// with each other.
std::optional<BlockMap> decodeBlockMap(std::string_view bytes);

}  // namespace net
