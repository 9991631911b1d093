#include "update/pipelined_md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t kBlock = update::PipelinedMd5::kBlockSize;

net::Digest oneShotMd5(const std::string& data) {
  net::Digest digest{};
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_md5(), nullptr);
  return digest;
}

std::string patterned(size_t size, unsigned seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 977 + seed) & 0xFF);
  return data;
}

// Streams open side by side on one object, as overlapping fetches' files
// are, with sizes around the block edges and past the blocks in flight, fed
// in turns in pieces that straddle the edges, some given up half way and
// some ended while others go on: each digest is its own stream's, and what
// the writer got plus what is pending is the stream, in order.
TEST(PipelinedMd5, EachStreamGetsItsOwnDigestAndItsBytesInOrder) {
  const struct {
    size_t size;
    size_t piece;
    bool discarded;
  } cases[] = {
      {0, 1, false},
      {1, 1, false},
      {kBlock - 1, 4096, false},
      {5 * kBlock + 3, 65536, true},
      {kBlock, kBlock, false},
      {kBlock + 1, 16384, false},
      {kBlock / 2, 999, true},
      {9 * kBlock + 5, 65537, false},
      {9 * kBlock + 5, 3 * kBlock + 1, false},
      {3 * kBlock, 7777, false},
  };
  constexpr size_t kCount = std::size(cases);
  update::PipelinedMd5 md5;
  std::vector<net::Digest> digests(kCount);
  std::vector<std::string> data(kCount);
  std::vector<std::string> written(kCount);
  std::vector<size_t> fed(kCount, 0);
  std::vector<std::unique_ptr<update::PipelinedMd5::Stream>> streams;
  for (size_t n = 0; n < kCount; ++n) {
    data[n] = patterned(cases[n].size, static_cast<unsigned>(n));
    streams.push_back(std::make_unique<update::PipelinedMd5::Stream>(md5));
  }
  // Three streams at a time take turns, the next opening as one ends.
  constexpr size_t kSideBySide = 3;
  for (size_t begun = 0, round = 0; begun < kCount; ++round) {
    for (size_t n = begun; n < std::min(begun + kSideBySide, kCount); ++n) {
      auto& stream = *streams[n];
      const auto writer = [&text = written[n]](std::string_view block) {
        text.append(block);
        return true;
      };
      if (fed[n] < data[n].size()) {
        const std::string_view piece = std::string_view(data[n]).substr(fed[n], cases[n].piece);
        ASSERT_TRUE(stream.update(piece, writer)) << "case " << n;
        fed[n] += piece.size();
      }
      if (fed[n] < data[n].size() || n != begun) continue;
      written[n].append(stream.pending());
      EXPECT_EQ(written[n], data[n]) << "case " << n;
      if (cases[n].discarded) {
        stream.discard();
      } else {
        stream.finishInto(digests[n]);
      }
      ++begun;
    }
    ASSERT_LT(round, 1000u);
  }
  ASSERT_TRUE(md5.wait());
  for (size_t n = 0; n < kCount; ++n) {
    if (!cases[n].discarded) {
      EXPECT_EQ(digests[n], oneShotMd5(data[n])) << "case " << n;
    }
  }
}

TEST(PipelinedMd5, AWriterThatFailsEndsTheUpdate) {
  update::PipelinedMd5 md5;
  int blocks = 0;
  {
    update::PipelinedMd5::Stream failing(md5);
    EXPECT_FALSE(failing.update(patterned(3 * kBlock, 1), [&blocks](std::string_view) { return ++blocks < 2; }));
    EXPECT_EQ(blocks, 2);
  }
  const std::string next = patterned(2 * kBlock + 1, 2);
  update::PipelinedMd5::Stream stream(md5);
  stream.update(next);
  net::Digest digest{};
  stream.finishInto(digest);
  ASSERT_TRUE(md5.wait());
  EXPECT_EQ(digest, oneShotMd5(next));
}

}  // namespace
