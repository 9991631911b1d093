#include "update/block_match.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <span>
#include <string>
#include <string_view>

namespace update {
namespace {

// The old copy is read in pieces of this size, or of two blocks where a
// block is larger, so a window and the byte after it always fit; a smaller
// old copy is read whole.
constexpr size_t kSmallestReadBuffer = 4 << 20;

// Bits of the filter in front of the index for each of its blocks: one
// window in 64 that holds no block gets past the filter to the index (a
// quarter of a MiB for the 32768 blocks of a 1 GiB file).
constexpr uint64_t kFilterBitsPerBlock = 64;
constexpr uint64_t kSmallestFilter = uint64_t{1} << 16;
constexpr uint64_t kLargestFilter = uint64_t{1} << 30;

// How far into the old copy a block must have turned up for the scan to go
// on: one part in this many of it, and at least so many bytes. A file
// rewritten whole is given up on early.
constexpr uint64_t kProbedShare = 50;
constexpr uint64_t kLeastProbed = 4 << 20;

// The whole of `length` bytes at `offset`, through pread or pwrite.
template <auto transfer, typename Byte>
platform::Result<void> wholeAt(int fd, Byte* bytes, size_t length, uint64_t offset) {
  while (length > 0) {
    const ssize_t done = transfer(fd, bytes, length, static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return platform::lastFailure();
    // Nothing moved: a file read ends before the bytes it was said to hold,
    // so it changed under us and nothing found in it can be trusted.
    if (done == 0) return platform::Failure{EIO};
    bytes += done;
    length -= static_cast<size_t>(done);
    offset += static_cast<uint64_t>(done);
  }
  return {};
}

platform::Result<void> readAt(int fd, char* into, size_t length, uint64_t offset) {
  return wholeAt<::pread>(fd, into, length, offset);
}

platform::Result<void> writeAt(int fd, const char* from, size_t length, uint64_t offset) {
  return wholeAt<::pwrite>(fd, from, length, offset);
}

uint64_t blockCountOf(const net::BlockMap& map) { return (map.fileSize + map.blockSize - 1) / map.blockSize; }

uint64_t blockLength(const net::BlockMap& map, uint64_t block) {
  return std::min<uint64_t>(map.blockSize, map.fileSize - block * map.blockSize);
}

// The map's whole blocks by rolling checksum. The scan asks at every byte
// of the old copy, nearly always for a checksum no block has, so a bitset
// answers first and a miss costs one bit. Past it, the checksum's bucket
// (a hash table laid out flat: the entries sorted by bucket, and where each
// bucket starts) holds about one entry, so a false alarm costs two reads
// rather than a binary search over every block.
class BlockIndex {
 public:
  struct Entry {
    uint32_t rolling;
    uint32_t block;
  };

  BlockIndex(const net::BlockMap& map, uint32_t wholeBlocks) {
    const uint64_t bits =
        std::clamp(std::bit_ceil(uint64_t{wholeBlocks} * kFilterBitsPerBlock), kSmallestFilter, kLargestFilter);
    m_filterShift = 64 - std::countr_zero(bits);
    m_filter.assign(bits / 64, 0);
    const uint64_t buckets = std::bit_ceil(std::max<uint64_t>(wholeBlocks, 2));
    m_bucketShift = 64 - std::countr_zero(buckets);
    m_entries.reserve(wholeBlocks);
    for (uint32_t block = 0; block < wholeBlocks; ++block) {
      const uint32_t rolling = map.rolling[block];
      const uint64_t bit = spread(rolling) >> m_filterShift;
      m_filter[bit / 64] |= uint64_t{1} << (bit % 64);
      m_entries.push_back({rolling, block});
    }
    // Within a bucket, the blocks of one checksum next to each other, in
    // block order.
    std::sort(m_entries.begin(), m_entries.end(), [this](const Entry& a, const Entry& b) {
      const uint64_t bucketA = bucketOf(a.rolling);
      const uint64_t bucketB = bucketOf(b.rolling);
      if (bucketA != bucketB) return bucketA < bucketB;
      return a.rolling != b.rolling ? a.rolling < b.rolling : a.block < b.block;
    });
    m_bucketStarts.assign(buckets + 1, 0);
    for (const Entry& entry : m_entries) ++m_bucketStarts[bucketOf(entry.rolling) + 1];
    for (uint64_t bucket = 0; bucket < buckets; ++bucket) m_bucketStarts[bucket + 1] += m_bucketStarts[bucket];
  }

  bool mayHold(uint32_t rolling) const {
    const uint64_t bit = spread(rolling) >> m_filterShift;
    return (m_filter[bit / 64] >> (bit % 64)) & 1;
  }

  std::span<const Entry> blocksWith(uint32_t rolling) const {
    const uint64_t bucket = bucketOf(rolling);
    const Entry* first = m_entries.data() + m_bucketStarts[bucket];
    const Entry* end = m_entries.data() + m_bucketStarts[bucket + 1];
    while (first != end && first->rolling != rolling) ++first;
    const Entry* last = first;
    while (last != end && last->rolling == rolling) ++last;
    return {first, last};
  }

 private:
  // The rolling checksum's two halves are sums of the same bytes; a
  // multiplication spreads both over the high bits, which pick the filter's
  // bit and the bucket.
  static uint64_t spread(uint32_t rolling) { return rolling * 0x9E3779B97F4A7C15ull; }
  uint64_t bucketOf(uint32_t rolling) const { return spread(rolling) >> m_bucketShift; }

  std::vector<uint64_t> m_filter;
  int m_filterShift = 0;
  std::vector<Entry> m_entries;
  std::vector<uint32_t> m_bucketStarts;
  int m_bucketShift = 0;
};

// One pass over the old copy, through a buffer that holds a window and the
// bytes ahead of it.
class OldCopyScan {
 public:
  OldCopyScan(const net::BlockMap& map, int fd, uint64_t size, std::vector<std::optional<uint64_t>>& offsets)
      : m_map(map),
        m_fd(fd),
        m_size(size),
        m_offsets(offsets),
        m_wholeBlocks(static_cast<uint32_t>(map.fileSize / map.blockSize)),
        m_unfound(m_wholeBlocks),
        m_index(map, m_wholeBlocks),
        m_buffer(static_cast<size_t>(
            std::min<uint64_t>(std::max<size_t>(kSmallestReadBuffer, 2 * size_t{map.blockSize}), size))) {}

  platform::Result<void> findWholeBlocks() {
    const uint64_t window = m_map.blockSize;
    uint64_t at = 0;
    uint32_t rolling = 0;
    bool fresh = true;
    // True while the window holds the same bytes as the last one the
    // strong checksum turned down: every byte that left it equalled the byte
    // that came in. A long run of one byte value (padding, erased space)
    // whose rolling checksum a block shares then costs one strong checksum,
    // not one at every byte.
    bool turnedDown = false;
    while (m_unfound > 0 && at + window <= m_size) {
      // An old copy that holds none of the blocks in its first part holds
      // none anywhere, as far as it is worth looking: a file rewritten
      // whole then costs that part of a scan, not the whole of one.
      if (m_unfound == m_wholeBlocks && at > std::max(m_size / kProbedShare, kLeastProbed)) {
        return platform::Failure{ENODATA};
      }
      if (auto held = hold(at, std::min(at + window + 1, m_size)); !held) return held;
      const auto* bytes = reinterpret_cast<const uint8_t*>(m_buffer.data() + (at - m_bufferStart));
      if (fresh) {
        rolling = net::rollingChecksum({reinterpret_cast<const char*>(bytes), window});
        fresh = false;
        turnedDown = false;
      }
      if (!turnedDown && m_index.mayHold(rolling)) {
        const Found found = confirm(at, rolling);
        if (found == Found::Block) {
          at += window;
          fresh = true;
          continue;
        }
        turnedDown = found == Found::TurnedDown;
      }
      // Roll on through what the buffer holds, up to the next window the
      // filter lets through.
      const uint64_t rolls = m_bufferStart + m_bufferLength - (at + window);
      if (rolls == 0) break;  // the old copy's last window
      uint64_t step = 0;
      do {
        const uint8_t out = bytes[step];
        const uint8_t in = bytes[step + window];
        turnedDown = turnedDown && out == in;
        rolling = net::rollChecksum(rolling, out, in, static_cast<uint32_t>(window));
        ++step;
      } while (step < rolls && !m_index.mayHold(rolling));
      at += step;
    }
    return {};
  }

  // A short last block is looked for only where the old copy ends. Called
  // for a map of one block or more.
  platform::Result<void> findShortLastBlock() {
    const uint64_t last = m_offsets.size() - 1;
    const uint64_t length = blockLength(m_map, last);
    if (length == m_map.blockSize || length > m_size) return {};
    std::string tail(length, '\0');
    if (auto read = readAt(m_fd, tail.data(), tail.size(), m_size - length); !read) return read;
    if (net::rollingChecksum(tail) == m_map.rolling[last] && net::strongChecksum(tail) == m_map.strong[last]) {
      m_offsets[last] = m_size - length;
    }
    return {};
  }

 private:
  enum class Found { Nothing, Block, TurnedDown };

  Found confirm(uint64_t at, uint32_t rolling) {
    const auto candidates = m_index.blocksWith(rolling);
    if (candidates.empty()) return Found::Nothing;
    const net::StrongSum strong =
        net::strongChecksum({m_buffer.data() + (at - m_bufferStart), size_t{m_map.blockSize}});
    bool filled = false;
    // Every block of these bytes takes them: a file of repeated blocks
    // (zeros, padding) needs them once in the old copy.
    for (const BlockIndex::Entry& candidate : candidates) {
      if (m_map.strong[candidate.block] != strong || m_offsets[candidate.block]) continue;
      m_offsets[candidate.block] = at;
      --m_unfound;
      filled = true;
    }
    // Bytes of blocks found already tell nothing new: the scan rolls on
    // rather than jump over a window that may hold a block still missing.
    return filled ? Found::Block : Found::TurnedDown;
  }

  // Makes the buffer hold the old copy's bytes [from, to), keeping what it
  // holds from `from` on and reading ahead as far as it has room.
  platform::Result<void> hold(uint64_t from, uint64_t to) {
    const uint64_t end = m_bufferStart + m_bufferLength;
    if (from >= m_bufferStart && to <= end) return {};
    size_t kept = 0;
    if (from >= m_bufferStart && from < end) {
      kept = static_cast<size_t>(end - from);
      std::copy(m_buffer.begin() + static_cast<ptrdiff_t>(from - m_bufferStart),
                m_buffer.begin() + static_cast<ptrdiff_t>(m_bufferLength), m_buffer.begin());
    }
    m_bufferStart = from;
    const size_t more = static_cast<size_t>(std::min<uint64_t>(m_buffer.size() - kept, m_size - (from + kept)));
    if (auto read = readAt(m_fd, m_buffer.data() + kept, more, from + kept); !read) {
      m_bufferLength = 0;
      return read;
    }
    m_bufferLength = kept + more;
    return {};
  }

  const net::BlockMap& m_map;
  int m_fd;
  uint64_t m_size;
  std::vector<std::optional<uint64_t>>& m_offsets;
  uint32_t m_wholeBlocks;
  uint32_t m_unfound;
  BlockIndex m_index;
  std::vector<char> m_buffer;
  uint64_t m_bufferStart = 0;
  size_t m_bufferLength = 0;
};

// The ranges of the blocks found nowhere, joined across small gaps; a block
// in a gap is fetched with its neighbours and loses its offset.
void planFetches(const net::BlockMap& map, BlockPlan& plan) {
  for (uint64_t block = 0; block < plan.oldOffsets.size(); ++block) {
    if (plan.oldOffsets[block]) continue;
    const uint64_t begin = block * map.blockSize;
    const uint64_t end = begin + blockLength(map, block);
    if (!plan.missing.empty()) {
      ByteRange& previous = plan.missing.back();
      const uint64_t previousEnd = previous.offset + previous.length;
      if (begin - previousEnd < kSmallestReusedGap) {
        for (uint64_t gap = previousEnd / map.blockSize; gap < block; ++gap) plan.oldOffsets[gap].reset();
        previous.length = end - previous.offset;
        continue;
      }
    }
    plan.missing.push_back({begin, end - begin});
  }
  for (const ByteRange& range : plan.missing) plan.fetchBytes += range.length;
  plan.reusedBytes = map.fileSize - plan.fetchBytes;
}

}  // namespace

platform::Result<BlockPlan> planFromOldCopy(const net::BlockMap& map, int oldFd, uint64_t oldSize) {
  if (map.blockSize == 0) return platform::Failure{EINVAL};
  const uint64_t blocks = blockCountOf(map);
  if (map.rolling.size() != blocks || map.strong.size() != blocks || blocks > uint64_t{UINT32_MAX}) {
    return platform::Failure{EINVAL};
  }
  BlockPlan plan;
  plan.oldOffsets.resize(blocks);
  if (blocks > 0) {
    OldCopyScan scan(map, oldFd, oldSize, plan.oldOffsets);
    if (auto found = scan.findWholeBlocks(); !found) return found.failure();
    if (auto found = scan.findShortLastBlock(); !found) return found.failure();
  }
  planFetches(map, plan);
  return plan;
}

platform::Result<void> copyReusedBlocks(const BlockPlan& plan, const net::BlockMap& map, int oldFd, int newFd) {
  if (plan.oldOffsets.size() != blockCountOf(map)) return platform::Failure{EINVAL};
  std::vector<char> buffer(map.blockSize);
  for (uint64_t block = 0; block < plan.oldOffsets.size(); ++block) {
    if (!plan.oldOffsets[block]) continue;
    const auto length = static_cast<size_t>(blockLength(map, block));
    if (auto read = readAt(oldFd, buffer.data(), length, *plan.oldOffsets[block]); !read) return read;
    if (auto written = writeAt(newFd, buffer.data(), length, block * map.blockSize); !written) return written;
  }
  return {};
}

}  // namespace update
