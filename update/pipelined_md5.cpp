#include "update/pipelined_md5.h"

#include <utility>

namespace update {
namespace {

bool restart(EVP_MD_CTX* context) { return context && EVP_DigestInit_ex(context, EVP_md5(), nullptr) == 1; }

// Hashes `bytes`, and when `last`, puts the digest in `digest` (if any) and
// readies the context for the next stream. False when anything failed.
bool hashInto(EVP_MD_CTX* context, bool& good, std::string_view bytes, bool last, net::Digest* digest) {
  if (good) good = EVP_DigestUpdate(context, bytes.data(), bytes.size()) == 1;
  if (!last) return true;
  unsigned int length = 0;
  net::Digest result{};
  const bool done = good && EVP_DigestFinal_ex(context, result.data(), &length) == 1 && length == result.size();
  if (done && digest) *digest = result;
  good = restart(context);
  return done || !digest;
}

}  // namespace

PipelinedMd5::PipelinedMd5() : m_localContext(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {}

PipelinedMd5::~PipelinedMd5() {
  if (!m_hasher.joinable()) return;
  {
    std::lock_guard lock(m_mutex);
    m_closing = true;
  }
  m_changed.notify_all();
  m_hasher.join();
}

bool PipelinedMd5::update(std::string_view data, const BlockWriter& full) {
  while (!data.empty()) {
    if (m_filling.capacity() < kBlockSize) m_filling.reserve(kBlockSize);
    const size_t part = std::min(data.size(), kBlockSize - m_filling.size());
    m_filling.append(data.substr(0, part));
    data.remove_prefix(part);
    if (m_filling.size() < kBlockSize) continue;
    if (full && !full(m_filling)) return false;
    handOver(Block{std::move(m_filling)});
    m_streamHandedOver = true;
  }
  return true;
}

void PipelinedMd5::finishInto(net::Digest& digest) {
  if (m_streamHandedOver) {
    handOver(Block{std::move(m_filling), true, &digest});
    m_streamHandedOver = false;
    return;
  }
  bool good = restart(m_localContext.get());
  if (!hashInto(m_localContext.get(), good, m_filling, true, &digest)) {
    std::lock_guard lock(m_mutex);
    m_failed = true;
  }
  m_filling.clear();
}

void PipelinedMd5::discard() {
  if (m_streamHandedOver) {
    handOver(Block{{}, true, nullptr});
    m_streamHandedOver = false;
  }
  m_filling.clear();
}

bool PipelinedMd5::wait() {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [this] { return m_full.empty() && !m_hashing; });
  return !std::exchange(m_failed, false);
}

void PipelinedMd5::handOver(Block block) {
  std::unique_lock lock(m_mutex);
  if (!m_hasher.joinable()) m_hasher = std::thread([this] { hashBlocks(); });
  m_changed.wait(lock, [this] { return m_full.size() < kBlocksInFlight; });
  m_full.push_back(std::move(block));
  m_filling.clear();
  if (m_filling.capacity() < kBlockSize && !m_spare.empty()) {
    m_filling = std::move(m_spare.back());
    m_spare.pop_back();
    m_filling.clear();
  }
  m_changed.notify_all();
}

void PipelinedMd5::hashBlocks() {
  // Only this thread touches its context.
  const Context context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  bool good = restart(context.get());
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [this] { return !m_full.empty() || m_closing; });
    if (m_full.empty()) return;
    Block block = std::move(m_full.front());
    m_full.pop_front();
    m_hashing = true;
    lock.unlock();
    const bool done = hashInto(context.get(), good, block.bytes, block.last, block.digest);
    lock.lock();
    m_hashing = false;
    if (!done) m_failed = true;
    if (block.bytes.capacity() >= kBlockSize) m_spare.push_back(std::move(block.bytes));
    m_changed.notify_all();
  }
}

}  // namespace update
