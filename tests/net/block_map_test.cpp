#include "net/block_map.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string bytesOf(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(((i + seed) * 2654435761u) >> 13);
  return bytes;
}

// Rolled one byte at a time across a file, the checksum is at each offset
// the one computed afresh over the window there.
TEST(BlockMap, TheRolledChecksumIsTheWindowsOwnAtEveryOffset) {
  for (const uint32_t window : {net::kSmallestBlock, 65536u}) {
    const std::string bytes = bytesOf(3 * window, window);
    uint32_t rolled = net::rollingChecksum(std::string_view(bytes).substr(0, window));
    for (size_t at = 1; at + window <= bytes.size(); ++at) {
      rolled = net::rollChecksum(rolled, static_cast<uint8_t>(bytes[at - 1]),
                                 static_cast<uint8_t>(bytes[at + window - 1]), window);
      // Every offset for the small window; for the large one, enough of them.
      if (window > net::kSmallestBlock && at % 61 != 0) continue;
      ASSERT_EQ(rolled, net::rollingChecksum(std::string_view(bytes).substr(at, window))) << window << " at " << at;
    }
  }
}

TEST(BlockMap, BlockSizesGrowWithTheFileWithinTheirBounds) {
  EXPECT_EQ(net::blockSizeFor(0), net::kSmallestBlock);
  EXPECT_EQ(net::blockSizeFor(10u << 20), 4096u);
  EXPECT_EQ(net::blockSizeFor(uint64_t{1} << 30), 32768u);
  EXPECT_EQ(net::blockSizeFor(uint64_t{1} << 50), net::kLargestBlock);
}

TEST(BlockMap, AMapComesBackAsItWasAndNothingElseDecodes) {
  net::BlockMap map;
  map.fileSize = 3 * 4096 + 5;
  map.blockSize = 4096;
  map.fileDigest[0] = 0xab;
  for (uint32_t i = 0; i < 4; ++i) {
    map.rolling.push_back(0x01020304u * (i + 1));
    map.strong.push_back(net::strongChecksum(std::to_string(i)));
  }
  const std::string encoded = net::encodeBlockMap(map);
  ASSERT_EQ(encoded.size(), net::kBlockMapHeaderSize + 4 * net::kBlockMapEntrySize);
  const auto decoded = net::decodeBlockMap(encoded);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->fileSize, map.fileSize);
  EXPECT_EQ(decoded->blockSize, map.blockSize);
  EXPECT_EQ(decoded->fileDigest, map.fileDigest);
  EXPECT_EQ(decoded->rolling, map.rolling);
  EXPECT_EQ(decoded->strong, map.strong);

  const auto changed = [&encoded](size_t at, char byte) {
    std::string copy = encoded;
    copy[at] = byte;
    return copy;
  };
  const std::string refused[] = {
      "",
      encoded.substr(0, encoded.size() - 1),  // cut short
      encoded + "x",                          // more than its blocks
      changed(0, 'N'),                        // another mark
      changed(4, 2),                          // another version
      changed(16, 0x01),                      // block size 4097: no power of two
      changed(17, 0x00),                      // block size 0 ... below the smallest
      changed(20, 5),                         // a count that is not the size's
  };
  for (const std::string& bytes : refused) EXPECT_FALSE(net::decodeBlockMap(bytes)) << bytes.size();
}

}  // namespace
