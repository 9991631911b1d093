#include "update/pipelined_md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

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

// Streams one after another on one object, as a run's files are, with sizes
// around the block edges and past the blocks in flight, fed in pieces that
// straddle the edges, and some given up half way between them: each digest
// is its own stream's, and what the writer got plus what is pending is the
// stream, in order.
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
  update::PipelinedMd5 md5;
  std::vector<net::Digest> digests(std::size(cases));
  std::vector<std::string> streams;
  for (size_t n = 0; n < std::size(cases); ++n) {
    const auto& c = cases[n];
    streams.push_back(patterned(c.size, static_cast<unsigned>(n)));
    const std::string& data = streams.back();
    std::string written;
    const auto writer = [&written](std::string_view block) {
      written.append(block);
      return true;
    };
    for (size_t at = 0; at < data.size(); at += c.piece) {
      ASSERT_TRUE(md5.update(std::string_view(data).substr(at, c.piece), writer));
    }
    written.append(md5.pending());
    EXPECT_EQ(written, data) << "case " << n;
    if (c.discarded) {
      md5.discard();
    } else {
      md5.finishInto(digests[n]);
    }
  }
  ASSERT_TRUE(md5.wait());
  for (size_t n = 0; n < std::size(cases); ++n) {
    if (!cases[n].discarded) {
      EXPECT_EQ(digests[n], oneShotMd5(streams[n])) << "case " << n;
    }
  }
}

TEST(PipelinedMd5, AWriterThatFailsEndsTheUpdate) {
  update::PipelinedMd5 md5;
  int blocks = 0;
  EXPECT_FALSE(md5.update(patterned(3 * kBlock, 1), [&blocks](std::string_view) { return ++blocks < 2; }));
  EXPECT_EQ(blocks, 2);
  md5.discard();
  const std::string next = patterned(2 * kBlock + 1, 2);
  md5.update(next);
  net::Digest digest{};
  md5.finishInto(digest);
  ASSERT_TRUE(md5.wait());
  EXPECT_EQ(digest, oneShotMd5(next));
}

}  // namespace
