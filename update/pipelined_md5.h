#pragma once
// MD5 of a run's downloads, computed beside the receiving thread. A download
// arrives about as fast as MD5 runs, so hashing on the receiving thread
// nearly doubles the time of a large fetch; handed to a thread of its own in
// blocks small enough that a file of a megabyte already overlaps most of its
// hashing, it costs little more than the copy. One object serves a whole run,
// file after file, so its thread and its blocks are made once, not per file.
// A file of one block never wakes the thread: it is hashed in finish().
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
#include <optional>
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
  // false from `full` ends the stream's hashing and is returned.
  using BlockWriter = std::function<bool(std::string_view block)>;
  bool update(std::string_view data, const BlockWriter& full = {});
  // What update() holds that has not filled a block yet.
  std::string_view pending() const { return m_filling; }
  // The digest of everything given since construction or the last finish(),
  // nullopt when hashing failed; the next update() begins a new stream. A
  // stream given up half way is ended by finish() too, its digest unused.
  std::optional<net::Digest> finish();

 private:
  void handOver();
  void hashBlocks();
  bool restart();

  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> m_context;
  bool m_contextGood = false;  // the hasher's while it hashes a block
  std::string m_filling;

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::string> m_full;    // waiting for the hasher, oldest first
  std::vector<std::string> m_spare;  // hashed blocks kept for reuse
  bool m_hashing = false;            // the hasher holds a block
  bool m_closing = false;
  std::thread m_hasher;
};

}  // namespace update
