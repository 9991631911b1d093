/*
 * Picks block sizes, computes both checksums and converts a BlockMap to and from its byte form.
 * rollingChecksum starts a window and rollChecksum then moves it without rereading the block,
 * while strongChecksum confirms a candidate. decodeBlockMap checks lengths before it reads,
 * because takeNumber does not.
 */
#include "net/block_map.h"

#include <openssl/evp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace net {
namespace {

void putNumber(std::string& out, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// Drops what it reads from the front of `in`, which must hold at least `bytes` bytes.
uint64_t takeNumber(std::string_view& in, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value |= uint64_t{static_cast<uint8_t>(in[i])} << (8 * i);
  in.remove_prefix(bytes);
  return value;
}

}  // namespace

uint32_t blockSizeFor(uint64_t size) {
  // A file of 100,000,000 bytes has root 10,000, so its blocks are 16,384 bytes; an empty one gets
  // kSmallestBlock.
  const auto root = static_cast<uint64_t>(std::ceil(std::sqrt(static_cast<double>(size))));
  return static_cast<uint32_t>(
      std::clamp<uint64_t>(std::bit_ceil(std::max<uint64_t>(root, 1)), kSmallestBlock, kLargestBlock));
}

uint32_t rollingChecksum(std::string_view bytes) {
  uint32_t a = 0;
  uint32_t b = 0;
  const auto length = static_cast<uint32_t>(bytes.size());
  for (uint32_t i = 0; i < length; ++i) {
    const auto byte = static_cast<uint8_t>(bytes[i]);
    a += byte;
    // The first byte weighs `length` and the last weighs 1: bytes 1, 2, 3 give a = 6 and b = 3 + 4
    // + 3 = 10.
    b += (length - i) * byte;
  }
  return (a & 0xffff) | (b << 16);
}

uint32_t rollChecksum(uint32_t checksum, uint8_t out, uint8_t in, uint32_t length) {
  // Both sums wrap at 16 bits, as the whole computation does.
  const uint32_t a = ((checksum & 0xffff) - out + in) & 0xffff;
  // Takes off the leaving byte at its full weight, then adds the new a, which raises each
  // remaining byte's weight by one and counts `in` once. Going from 1, 2, 3 to 2, 3, 4 gives a = 9
  // and b = 10 - 3 + 9 = 16.
  const uint32_t b = ((checksum >> 16) - length * out + a) & 0xffff;
  return a | (b << 16);
}

StrongSum strongChecksum(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  StrongSum sum{};
  // A failure leaves a sum that matches nothing a block is likely to give.
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr)) return sum;
  std::memcpy(sum.data(), digest, sum.size());
  return sum;
}

// `strong` must hold a sum for each entry of `rolling`, whose size alone sets the count.
std::string encodeBlockMap(const BlockMap& map) {
  std::string out(kBlockMapMark);
  out += static_cast<char>(kBlockMapVersion);
  out.append(3, '\0');
  putNumber(out, map.fileSize, 8);
  putNumber(out, map.blockSize, 4);
  putNumber(out, map.rolling.size(), 4);
  out.append(map.fileDigest.begin(), map.fileDigest.end());
  out.reserve(out.size() + map.rolling.size() * kBlockMapEntrySize);
  for (size_t i = 0; i < map.rolling.size(); ++i) {
    putNumber(out, map.rolling[i], 4);
    out.append(map.strong[i].begin(), map.strong[i].end());
  }
  return out;
}

std::optional<BlockMap> decodeBlockMap(std::string_view bytes) {
  if (bytes.size() < kBlockMapHeaderSize || !bytes.starts_with(kBlockMapMark) ||
      static_cast<uint8_t>(bytes[4]) != kBlockMapVersion) {
    return std::nullopt;
  }
  bytes.remove_prefix(8);
  BlockMap map;
  map.fileSize = takeNumber(bytes, 8);
  const uint64_t blockSize = takeNumber(bytes, 4);
  const uint64_t count = takeNumber(bytes, 4);
  // The power-of-two test comes first and rejects zero before the division. A 10,000-byte file in
  // 4,096-byte blocks needs 3 entries, so 16 + 36 = 52 bytes must remain; the exact match lets the
  // loop below end on an entry boundary.
  if (!std::has_single_bit(blockSize) || blockSize < kSmallestBlock || blockSize > kLargestBlock ||
      count != (map.fileSize + blockSize - 1) / blockSize || bytes.size() != kDigestSize + count * kBlockMapEntrySize) {
    return std::nullopt;
  }
  map.blockSize = static_cast<uint32_t>(blockSize);
  std::memcpy(map.fileDigest.data(), bytes.data(), kDigestSize);
  bytes.remove_prefix(kDigestSize);
  map.rolling.reserve(count);
  map.strong.reserve(count);
  while (!bytes.empty()) {
    map.rolling.push_back(static_cast<uint32_t>(takeNumber(bytes, 4)));
    StrongSum sum{};
    std::memcpy(sum.data(), bytes.data(), sum.size());
    bytes.remove_prefix(sum.size());
    map.strong.push_back(sum);
  }
  return map;
}

}  // namespace net
