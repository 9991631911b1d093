#pragma once
// Which blocks of a file's new version the card's old copy already holds,
// found from the new version's block map, and the copy of those blocks into
// the download's temporary, so that a fetch asks only for the rest.
//
// The old copy is scanned once with a window of a block, the rolling
// checksum moved on a byte at a time, so that bytes inserted or removed
// before a block do not hide it. A window whose rolling checksum some block
// of the map has is confirmed with the strong checksum; a confirmed window
// is taken for every block with those checksums and the scan jumps a whole
// block ahead. A short last block is looked for only at the very end of the
// old copy, where a file changed only ahead of its tail keeps it.
//
// The old copy is read through a buffer of 4 MiB or two blocks, whichever is
// larger; only the index of the map's blocks and the plan, a few bytes a
// block, grow with the file.

#include <cstdint>
#include <optional>
#include <vector>

#include "net/block_map.h"
#include "platform/result.h"

namespace update {

// Missing ranges separated by fewer reused bytes than this are fetched as
// one: a request costs about a round trip, which buys more bytes than this
// on any link the card is updated over.
inline constexpr uint64_t kSmallestReusedGap = 64 * 1024;

struct ByteRange {
  uint64_t offset = 0;
  uint64_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

struct BlockPlan {
  // One a block of the new file: where the old copy holds its bytes, or
  // nothing when it is fetched. A block inside a missing range has nothing,
  // even when the old copy holds it, so each block is either copied or
  // fetched.
  std::vector<std::optional<uint64_t>> oldOffsets;
  // The byte ranges of the new file to fetch, in order, none adjacent.
  std::vector<ByteRange> missing;
  uint64_t reusedBytes = 0;
  uint64_t fetchBytes = 0;  // what `missing` adds up to
};

// The plan for making the file `map` describes from the old copy `oldFd` of
// `oldSize` bytes. A failure (the old copy unreadable, or shorter than
// `oldSize`) means: fetch the whole file.
platform::Result<BlockPlan> planFromOldCopy(const net::BlockMap& map, int oldFd, uint64_t oldSize);

// Writes each block the plan reuses from `oldFd` into `newFd` at the block's
// place in the new file; the missing ranges are left for the fetches. The
// old copy is only read.
platform::Result<void> copyReusedBlocks(const BlockPlan& plan, const net::BlockMap& map, int oldFd, int newFd);

}  // namespace update
