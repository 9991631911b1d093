#pragma once
// MD5 of a run's downloads, computed beside the receiving thread. A download
// arrives about as fast as MD5 runs, so hashing on the receiving thread
// nearly doubles the time of a fetch. Here each file is a stream whose full
// blocks go to a thread of their own, and its digest is written where the
// caller asks once the thread gets to its end, so the next transfer already
// runs while the last one's blocks are hashed. Several streams may be open at
// once, their blocks interleaved, as the pieces of overlapping fetches
// arrive; each keeps its own context on the hasher. One object serves a
// whole run, so its thread and its blocks are made once, not per file. A
// file of less than a block never reaches the thread: it is hashed where it
// ends.
//
// A download also writes its file in these blocks: each full block goes to
// the caller's writer before the hasher, so a file is written in a few large
// writes rather than one per piece the network delivers.
//
// Memory stays bounded: at most kBlocksInFlight blocks wait for the hasher,
// and update() waits when the hasher falls that far behind; each open stream
// holds at most one block that is filling.

#include <openssl/evp.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/update_protocol.h"

namespace update {

class PipelinedMd5 {
 public:
  static constexpr size_t kBlockSize = size_t{256} << 10;
  static constexpr size_t kBlocksInFlight = 4;

  PipelinedMd5();
  ~PipelinedMd5();
  PipelinedMd5(const PipelinedMd5&) = delete;
  PipelinedMd5& operator=(const PipelinedMd5&) = delete;

  // One file's bytes, used on the thread that owns the hasher. A stream
  // neither finished nor discarded is discarded when it ends.
  class Stream {
   public:
    explicit Stream(PipelinedMd5& hasher);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Each block `data` fills is given to `full` before it goes to the
    // hasher; false from `full` is returned, and the stream must then be
    // discarded.
    using BlockWriter = std::function<bool(std::string_view block)>;
    bool update(std::string_view data, const BlockWriter& full = {});
    // What update() holds that has not filled a block yet.
    std::string_view pending() const { return m_filling; }

    // Ends the stream: its digest goes to `digest`, which must stay in place
    // until the hasher's wait() returns. Nothing may be added after.
    void finishInto(net::Digest& digest);
    // Ends the stream without a digest (a download given up half way).
    void discard();

   private:
    PipelinedMd5& m_hasher;
    const uint64_t m_id;
    std::string m_filling;
    bool m_handedOver = false;  // some of its blocks are the hasher's
    bool m_ended = false;
  };

  // Until every ended stream has its digest; false when any could not be
  // computed since the last wait().
  bool wait();

 private:
  struct Block {
    uint64_t stream = 0;
    std::string bytes;
    bool last = false;              // ends its stream
    net::Digest* digest = nullptr;  // where a last block's stream goes; null to discard
  };
  using Context = std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)>;

  // An empty buffer of a block's capacity, a hashed one when there is one.
  std::string spareBlock();
  void keepBlock(std::string block);
  void handOver(Block block);
  void hashLocally(std::string_view bytes, net::Digest& digest);
  void hashBlocks();

  uint64_t m_nextStream = 1;
  Context m_localContext;  // for streams that never reach the hasher

  // Shared with the hasher thread; every field from here to m_closing is read
  // and written only with m_mutex held.
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Block> m_full;          // waiting for the hasher, oldest first
  std::vector<std::string> m_spare;  // empty buffers of hashed or ended blocks, kept for reuse
  bool m_hashing = false;            // the hasher holds a block
  bool m_failed = false;             // a digest could not be computed
  bool m_closing = false;
  std::thread m_hasher;
};

}  // namespace update
