#include "update/block_match.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "tests/support/block_map_of.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr uint32_t kMapBlock = 4096;

std::string noiseOf(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// Blocks 0-39 whole, block 40 of 1000 bytes.
const std::string kNew = noiseOf(40 * kMapBlock + 1000, 1);

std::string withBlocksChanged(std::string bytes, std::initializer_list<size_t> blocks) {
  for (const size_t block : blocks) bytes[block * kMapBlock + 17] ^= 0x5a;
  return bytes;
}

std::string inserted(size_t at, std::string_view bytes) {
  return kNew.substr(0, at) + std::string(bytes) + kNew.substr(at);
}

struct MatchCase {
  const char* what;
  std::string newBytes;
  std::string oldBytes;
  std::vector<update::ByteRange> missing;
};

std::vector<MatchCase> matchCases() {
  const uint64_t size = kNew.size();
  const std::string zeros(kMapBlock, '\0');
  const std::string bigger = noiseOf(5 << 20, 9);
  const std::string repeating = zeros + noiseOf(3 * kMapBlock, 2) + zeros + zeros + noiseOf(kMapBlock, 3) + zeros;
  return {
      {"identical", kNew, kNew, {}},
      {"one block changed", kNew, withBlocksChanged(kNew, {7}), {{7 * kMapBlock, kMapBlock}}},
      {"100 bytes inserted at the start", kNew, noiseOf(100, 4) + kNew, {}},
      // The insertion splits block 10; every block after it is found 100
      // bytes on.
      {"100 bytes inserted in the middle",
       kNew,
       inserted(10 * kMapBlock + 50, noiseOf(100, 5)),
       {{10 * kMapBlock, kMapBlock}}},
      // Bytes 10 to 5010 of block 20 gone: blocks 20 and 21 lose bytes.
      {"5000 bytes removed in the middle",
       kNew,
       kNew.substr(0, 20 * kMapBlock + 10) + kNew.substr(20 * kMapBlock + 5010),
       {{20 * kMapBlock, 2 * kMapBlock}}},
      {"the new version has bytes appended",
       kNew,
       kNew.substr(0, 30 * kMapBlock + 500),
       {{30 * kMapBlock, size - 30 * kMapBlock}}},
      // The short last block is looked for at the old copy's end only.
      {"the old copy has bytes appended", kNew, kNew + noiseOf(3000, 6), {{40 * kMapBlock, 1000}}},
      // Three blocks between two changes are fetched with them; twenty are
      // not.
      {"scattered changes",
       kNew,
       withBlocksChanged(kNew, {5, 9, 30}),
       {{5 * kMapBlock, 5 * kMapBlock}, {30 * kMapBlock, kMapBlock}}},
      // Larger than the scan's buffer of 4 MiB: the changed block is rolled
      // through across the buffer's first refill, and the block after it
      // straddles the refill.
      {"an old copy longer than the scan's buffer",
       bigger,
       noiseOf(3000, 10) + withBlocksChanged(bigger, {1022}),
       {{1022 * kMapBlock, kMapBlock}}},
      {"empty", kNew, "", {{0, size}}},
      {"shorter than a block", kNew, kNew.substr(0, kMapBlock - 1), {{0, size}}},
      {"a new version shorter than a block", kNew.substr(0, 3000), kNew.substr(0, 3000), {}},
      {"an empty new version", "", kNew, {}},
      {"every repeated block from one copy",
       repeating,
       noiseOf(5000, 8) + zeros + noiseOf(3 * kMapBlock, 2),
       {{6 * kMapBlock, kMapBlock}}},
      // A window of spaces has a zero block's rolling checksum at every
      // byte of the run, and the strong checksum turns each down.
      {"a run whose rolling checksum a block shares", zeros, std::string(20 * kMapBlock, ' ') + zeros, {}},
  };
}

// Each old copy is planned against the new version, its reused blocks copied
// into a fresh file and the missing ranges filled from the new bytes: the
// file is the new version byte for byte, and only the ranges expected are
// fetched.
TEST(BlockMatch, AnOldCopyGivesItsBlocksAndTheRestIsFetched) {
  ASSERT_EQ(net::rollingChecksum(std::string(kMapBlock, ' ')), net::rollingChecksum(std::string(kMapBlock, '\0')))
      << "the run of spaces below no longer shares a zero block's rolling checksum";
  testing_support::TempFolder folder("block-match");
  for (const MatchCase& match : matchCases()) {
    SCOPED_TRACE(match.what);
    const net::BlockMap map = testing_support::blockMapOf(match.newBytes, kMapBlock);
    const auto oldPath = folder.write("old", match.oldBytes);
    const platform::UniqueFd oldFd(::open(oldPath.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(oldFd);
    const auto plan = update::planFromOldCopy(map, oldFd.get(), match.oldBytes.size());
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->missing, match.missing);
    uint64_t missingBytes = 0;
    for (const update::ByteRange& range : match.missing) missingBytes += range.length;
    EXPECT_EQ(plan->fetchBytes, missingBytes);
    EXPECT_EQ(plan->reusedBytes, match.newBytes.size() - missingBytes);

    const auto newPath = folder.root() / "new";
    platform::UniqueFd newFd(::open(newPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(newFd);
    EXPECT_TRUE(update::copyReusedBlocks(*plan, map, oldFd.get(), newFd.get()));
    for (const update::ByteRange& range : plan->missing) {
      ASSERT_EQ(
          ::pwrite(newFd.get(), match.newBytes.data() + range.offset, range.length, static_cast<off_t>(range.offset)),
          static_cast<ssize_t>(range.length));
    }
    ASSERT_TRUE(newFd.close());
    EXPECT_EQ(folder.read("new"), match.newBytes);
    EXPECT_EQ(folder.read("old"), match.oldBytes);
  }
}

// An old copy that cannot be read, or is shorter than its caller said,
// gives no plan: the caller fetches the whole file. A new file that cannot
// be written fails the copy.
TEST(BlockMatch, AnUnreadableOldCopyGivesNoPlan) {
  testing_support::TempFolder folder("block-match-fail");
  const net::BlockMap map = testing_support::blockMapOf(kNew, kMapBlock);
  const auto oldPath = folder.write("old", kNew);
  const platform::UniqueFd directoryFd(::open(folder.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const platform::UniqueFd oldFd(::open(oldPath.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(directoryFd);
  ASSERT_TRUE(oldFd);

  EXPECT_EQ(update::planFromOldCopy(map, -1, kNew.size()).error(), EBADF);
  EXPECT_EQ(update::planFromOldCopy(map, directoryFd.get(), kNew.size()).error(), EISDIR);
  EXPECT_EQ(update::planFromOldCopy(map, oldFd.get(), kNew.size() + kMapBlock).error(), EIO);
  // An old copy that holds nothing of the new version is given up on early:
  // the file is fetched whole.
  const std::string other = noiseOf(5 << 20, 7);
  const auto otherPath = folder.write("other", other);
  const platform::UniqueFd otherFd(::open(otherPath.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(otherFd);
  EXPECT_EQ(update::planFromOldCopy(map, otherFd.get(), other.size()).error(), ENODATA);

  const auto plan = update::planFromOldCopy(map, oldFd.get(), kNew.size());
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->reusedBytes, kNew.size());
  EXPECT_EQ(update::copyReusedBlocks(*plan, map, oldFd.get(), oldFd.get()).error(), EBADF);
}

}  // namespace
