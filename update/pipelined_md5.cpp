/*
 * Computes MD5 digests of interleaved streams on one worker thread, which the first full block
 * starts. Streams collect bytes into blocks and queue them; hashBlocks() takes them in order,
 * finds the context by stream id and, at a last block, writes the digest through the pointer the
 * block carries. One mutex guards the queue, the spare buffers and the flags, and one condition
 * variable signals new work, room in the queue and idleness alike.
 */
#include "update/pipelined_md5.h"

#include <utility>

namespace update {
namespace {

bool restart(EVP_MD_CTX* context) { return context && EVP_DigestInit_ex(context, EVP_md5(), nullptr) == 1; }

// Hashes `bytes`, and when `last`, puts the digest in `digest` (if any).
// False when anything failed.
bool hashInto(EVP_MD_CTX* context, bool& good, std::string_view bytes, bool last, net::Digest* digest) {
  if (good) good = EVP_DigestUpdate(context, bytes.data(), bytes.size()) == 1;
  // A failed update is not reported here: it stays in `good` and surfaces at the last block. A
  // discarded stream has no digest to miss, so it never counts as failed.
  if (!last) return true;
  unsigned int length = 0;
  net::Digest result{};
  const bool done = good && EVP_DigestFinal_ex(context, result.data(), &length) == 1 && length == result.size();
  if (done && digest) *digest = result;
  return done || !digest;
}

}  // namespace

PipelinedMd5::PipelinedMd5() : m_localContext(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {}

PipelinedMd5::~PipelinedMd5() {
  if (!m_hasher.joinable()) return;
  {
    std::lock_guard lock(m_mutex);
    // Closing drops nothing: the thread returns only once the queue is empty, so digests still
    // pending are written before the join ends and their targets must live until then.
    m_closing = true;
  }
  m_changed.notify_all();
  m_hasher.join();
}

PipelinedMd5::Stream::Stream(PipelinedMd5& hasher) : m_hasher(hasher), m_id(hasher.m_nextStream++) {}

PipelinedMd5::Stream::~Stream() {
  if (!m_ended) discard();
}

bool PipelinedMd5::Stream::update(std::string_view data, const BlockWriter& full) {
  while (!data.empty()) {
    // After a hand-over m_filling is a fresh string, so its small capacity tells that a buffer is
    // needed.
    if (m_filling.capacity() < kBlockSize) m_filling = m_hasher.spareBlock();
    const size_t part = std::min(data.size(), kBlockSize - m_filling.size());
    m_filling.append(data.substr(0, part));
    data.remove_prefix(part);
    if (m_filling.size() < kBlockSize) continue;
    if (full && !full(m_filling)) return false;
    m_hasher.handOver(Block{m_id, std::exchange(m_filling, {})});
    m_handedOver = true;
  }
  return true;
}

void PipelinedMd5::Stream::finishInto(net::Digest& digest) {
  m_ended = true;
  // Once a block was handed over, the hash state lives on the hasher, so the rest must follow it
  // there even when empty: a file of exactly 256 KiB sends one full block, then an empty last one.
  if (m_handedOver) {
    m_hasher.handOver(Block{m_id, std::exchange(m_filling, {}), true, &digest});
  } else {
    m_hasher.hashLocally(m_filling, digest);
    m_hasher.keepBlock(std::exchange(m_filling, {}));
  }
}

void PipelinedMd5::Stream::discard() {
  m_ended = true;
  // The hasher holds a context for the stream until it sees its end.
  if (m_handedOver) m_hasher.handOver(Block{m_id, {}, true, nullptr});
  m_hasher.keepBlock(std::exchange(m_filling, {}));
}

void PipelinedMd5::hashLocally(std::string_view bytes, net::Digest& digest) {
  bool good = restart(m_localContext.get());
  if (!hashInto(m_localContext.get(), good, bytes, true, &digest)) {
    std::lock_guard lock(m_mutex);
    m_failed = true;
  }
}

bool PipelinedMd5::wait() {
  std::unique_lock lock(m_mutex);
  // An empty queue alone is not enough, since the block taken off it last may still be hashing.
  m_changed.wait(lock, [this] { return m_full.empty() && !m_hashing; });
  return !std::exchange(m_failed, false);
}

std::string PipelinedMd5::spareBlock() {
  {
    std::lock_guard lock(m_mutex);
    if (!m_spare.empty()) {
      std::string block = std::move(m_spare.back());
      m_spare.pop_back();
      return block;
    }
  }
  std::string block;
  block.reserve(kBlockSize);
  return block;
}

void PipelinedMd5::keepBlock(std::string block) {
  // Small strings are dropped, because spareBlock() promises a whole block's capacity.
  if (block.capacity() < kBlockSize) return;
  block.clear();
  std::lock_guard lock(m_mutex);
  m_spare.push_back(std::move(block));
}

void PipelinedMd5::handOver(Block block) {
  std::unique_lock lock(m_mutex);
  // The new thread first needs m_mutex, so it cannot look at the queue until this call waits or
  // returns.
  if (!m_hasher.joinable()) m_hasher = std::thread([this] { hashBlocks(); });
  m_changed.wait(lock, [this] { return m_full.size() < kBlocksInFlight; });
  m_full.push_back(std::move(block));
  m_changed.notify_all();
}

void PipelinedMd5::hashBlocks() {
  // Only this thread touches these contexts: one per open stream, and those
  // of ended streams kept for the next.
  struct StreamState {
    Context context{nullptr, &EVP_MD_CTX_free};
    bool good = false;
  };
  std::map<uint64_t, StreamState> open;
  std::vector<Context> idle;
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [this] { return !m_full.empty() || m_closing; });
    if (m_full.empty()) return;
    Block block = std::move(m_full.front());
    m_full.pop_front();
    // Set before unlocking, so that wait() does not take the emptied queue for finished work while
    // this block is hashed unlocked.
    m_hashing = true;
    lock.unlock();
    auto [found, isNew] = open.try_emplace(block.stream);
    StreamState& state = found->second;
    if (isNew) {
      if (!idle.empty()) {
        state.context = std::move(idle.back());
        idle.pop_back();
      } else {
        state.context = Context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
      }
      state.good = restart(state.context.get());
    }
    const bool done = hashInto(state.context.get(), state.good, block.bytes, block.last, block.digest);
    if (block.last) {
      if (state.context) idle.push_back(std::move(state.context));
      open.erase(found);
    }
    lock.lock();
    m_hashing = false;
    // Recorded in the same locked stretch that clears m_hashing, so wait() cannot see the hasher
    // idle and miss the failure.
    if (!done) m_failed = true;
    if (block.bytes.capacity() >= kBlockSize) {
      block.bytes.clear();
      m_spare.push_back(std::move(block.bytes));
    }
    m_changed.notify_all();
  }
}

}  // namespace update
