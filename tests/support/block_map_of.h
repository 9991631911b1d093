#pragma once
// The block map of a file's bytes, as the server publishes it, for tests and
// benchmarks that match an old copy against a new version. The file MD5 is
// left zero: matching never reads it.

#include <algorithm>
#include <string_view>

#include "net/block_map.h"

namespace testing_support {

inline net::BlockMap blockMapOf(std::string_view bytes, uint32_t blockSize) {
  net::BlockMap map;
  map.fileSize = bytes.size();
  map.blockSize = blockSize;
  for (size_t at = 0; at < bytes.size(); at += blockSize) {
    const std::string_view block = bytes.substr(at, std::min<size_t>(blockSize, bytes.size() - at));
    map.rolling.push_back(net::rollingChecksum(block));
    map.strong.push_back(net::strongChecksum(block));
  }
  return map;
}

}  // namespace testing_support
