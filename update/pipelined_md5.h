#pragma once
// MD5 of a run's downloads, computed beside the receiving thread. A download
// arrives about as fast as MD5 runs, so hashing on the receiving thread
// nearly doubles the time of a fetch. Here a file is handed to a thread of
// its own in blocks, and its digest is written where the caller asks once
// the thread gets to its end, so the next file's transfer already runs while
// the last one's blocks are hashed. One object serves a whole run, so its
// thread and its blocks are made once, not per file. A file of less than a
// block never reaches the thread: it is hashed where it ends.
//
// A download also writes its file in these blocks: each full block goes to
// the caller's writer before the hasher, so a file is written in a few large
// writes rather than one per piece the network delivers.
//
// Memory stays bounded: at most kBlocksInFlight blocks wait for the hasher,
// and update() waits when the hasher falls that far behind.

#include <openssl/evp.h>

#include <condition_variable>
#include <deque>
#include <functional>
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

  // Each block `data` fills is given to `full` before it goes to the hasher;
  // false from `full` is returned, and the stream must then be discarded.
  using BlockWriter = std::function<bool(std::string_view block)>;
  bool update(std::string_view data, const BlockWriter& full = {});
  // What update() holds that has not filled a block yet.
  std::string_view pending() const { return m_filling; }

  // Ends the stream: its digest goes to `digest`, which must stay in place
  // until wait() returns. The next update() begins a new stream.
  void finishInto(net::Digest& digest);
  // Ends the stream without a digest (a download given up half way).
  void discard();
  // Until every ended stream has its digest; false when any could not be
  // computed since the last wait().
  bool wait();

 private:
  struct Block {
    std::string bytes;
    bool last = false;              // ends its stream
    net::Digest* digest = nullptr;  // where a last block's stream goes; null to discard
  };
  using Context = std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)>;

  void handOver(Block block);
  void hashBlocks();

  std::string m_filling;
  bool m_streamHandedOver = false;  // the current stream's blocks are the hasher's
  Context m_localContext;           // for streams that never reach the hasher

  // Shared with the hasher thread; every field from here to m_closing is read
  // and written only with m_mutex held.
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Block> m_full;          // waiting for the hasher, oldest first
  std::vector<std::string> m_spare;  // hashed blocks kept for reuse
  bool m_hashing = false;            // the hasher holds a block
  bool m_failed = false;             // a digest could not be computed
  bool m_closing = false;
  std::thread m_hasher;
};

}  // namespace update
