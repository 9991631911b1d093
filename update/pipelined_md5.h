#pragma once
// MD5 of a stream, computed beside the caller once the stream grows past one
// block. A download arrives about as fast as MD5 runs, so hashing on the receiving
// thread nearly doubles the time of a large fetch; handed to a thread of its
// own, the hashing overlaps the receiving and writing. Blocks are small enough
// that a file of a megabyte already overlaps most of its hashing. Streams of
// one block never start the thread: they are hashed in finish() on the
// caller's thread.
//
// Memory stays bounded: at most kBlocksInFlight blocks wait for the hasher,
// and update() waits when the hasher falls that far behind.

#include <openssl/evp.h>

#include <condition_variable>
#include <deque>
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

  void update(std::string_view data);
  // The digest of everything given; nullopt when hashing failed. Once only.
  std::optional<net::Digest> finish();

 private:
  void handOver();
  void hashBlocks();
  void stopHasher();

  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> m_context;
  bool m_contextGood = false;  // written by the hasher only while it runs
  std::string m_filling;

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::string> m_full;    // waiting for the hasher, oldest first
  std::vector<std::string> m_spare;  // hashed blocks kept for reuse
  bool m_closing = false;
  std::thread m_hasher;
};

}  // namespace update
