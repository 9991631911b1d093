#include "update/pipelined_md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

namespace {

net::Digest oneShotMd5(const std::string& data) {
  net::Digest digest{};
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_md5(), nullptr);
  return digest;
}

std::string patterned(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
  return data;
}

// Sizes around the block edges and past the number of blocks in flight, fed
// in pieces that straddle the edges, so the hand-over, the reuse of hashed
// blocks and the rest hashed at the end all count; one object for the whole
// table, as a run uses one for all its files.
TEST(PipelinedMd5, EqualsTheDigestOfTheWholeStream) {
  constexpr size_t block = update::PipelinedMd5::kBlockSize;
  const struct {
    size_t size;
    size_t piece;
  } cases[] = {
      {0, 1},
      {1, 1},
      {block - 1, 4096},
      {block, block},
      {block + 1, 16384},
      {3 * block, 7777},
      {9 * block + 5, 65537},
      {9 * block + 5, 3 * block + 1},
  };
  update::PipelinedMd5 md5;
  for (const auto& c : cases) {
    const std::string data = patterned(c.size);
    for (size_t at = 0; at < data.size(); at += c.piece) md5.update(std::string_view(data).substr(at, c.piece));
    const auto digest = md5.finish();
    ASSERT_TRUE(digest) << c.size;
    EXPECT_EQ(*digest, oneShotMd5(data)) << "size " << c.size << " in pieces of " << c.piece;
  }
}

TEST(PipelinedMd5, AStreamGivenUpHalfWayLeavesNothingForTheNext) {
  update::PipelinedMd5 md5;
  md5.update(patterned(5 * update::PipelinedMd5::kBlockSize + 3));
  md5.finish();
  const std::string next = patterned(2 * update::PipelinedMd5::kBlockSize + 1);
  md5.update(next);
  EXPECT_EQ(md5.finish(), oneShotMd5(next));
}

}  // namespace
