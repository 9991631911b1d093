#pragma once
// Helpers of the server tests: a scratch folder for catalog and
// configuration files, removed again at the end of the test, digests
// written as hex, and the block map a file's bytes call for.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "net/block_map.h"
#include "net/update_protocol.h"
#include "tests/support/file_lists.h"
#include "tests/support/temp_folder.h"

namespace server_test {

// Each test's own folder for catalog and configuration files.
class ScratchDir : public testing_support::TempFolder {
 public:
  ScratchDir() : TempFolder("meridax-server") {}
};

inline net::Digest digestFromHex(std::string_view hex) {
  net::Digest digest{};
  for (size_t i = 0; i < digest.size(); ++i) {
    digest[i] = static_cast<uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  }
  return digest;
}

// Fails the test unless `encoded` is a map whose every figure is what
// `bytes` give, block by block.
inline void expectBlockMapOf(std::string_view encoded, std::string_view bytes) {
  const auto map = net::decodeBlockMap(encoded);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->fileSize, bytes.size());
  EXPECT_EQ(map->blockSize, net::blockSizeFor(bytes.size()));
  EXPECT_EQ(map->fileDigest, testing_support::md5(bytes));
  ASSERT_EQ(map->rolling.size(), (bytes.size() + map->blockSize - 1) / map->blockSize);
  for (size_t i = 0; i < map->rolling.size(); ++i) {
    const std::string_view block = bytes.substr(i * map->blockSize, map->blockSize);
    EXPECT_EQ(map->rolling[i], net::rollingChecksum(block)) << "block " << i;
    EXPECT_EQ(map->strong[i], net::strongChecksum(block)) << "block " << i;
  }
}

}  // namespace server_test
