#include "update/pipelined_md5.h"

namespace update {

PipelinedMd5::PipelinedMd5() : m_context(EVP_MD_CTX_new(), &EVP_MD_CTX_free) { m_contextGood = restart(); }

PipelinedMd5::~PipelinedMd5() {
  if (!m_hasher.joinable()) return;
  {
    std::lock_guard lock(m_mutex);
    m_closing = true;
  }
  m_changed.notify_all();
  m_hasher.join();
}

bool PipelinedMd5::restart() { return m_context && EVP_DigestInit_ex(m_context.get(), EVP_md5(), nullptr) == 1; }

bool PipelinedMd5::update(std::string_view data, const BlockWriter& full) {
  while (!data.empty()) {
    if (m_filling.capacity() < kBlockSize) m_filling.reserve(kBlockSize);
    const size_t part = std::min(data.size(), kBlockSize - m_filling.size());
    m_filling.append(data.substr(0, part));
    data.remove_prefix(part);
    if (m_filling.size() < kBlockSize) continue;
    if (full && !full(m_filling)) {
      m_filling.clear();
      m_contextGood = false;
      return false;
    }
    handOver();
  }
  return true;
}

void PipelinedMd5::handOver() {
  std::unique_lock lock(m_mutex);
  if (!m_hasher.joinable()) m_hasher = std::thread([this] { hashBlocks(); });
  m_changed.wait(lock, [this] { return m_full.size() < kBlocksInFlight; });
  m_full.push_back(std::move(m_filling));
  m_filling.clear();
  if (!m_spare.empty()) {
    m_filling = std::move(m_spare.back());
    m_spare.pop_back();
    m_filling.clear();
  }
  m_changed.notify_all();
}

void PipelinedMd5::hashBlocks() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [this] { return !m_full.empty() || m_closing; });
    if (m_full.empty()) return;
    std::string block = std::move(m_full.front());
    m_full.pop_front();
    m_hashing = true;
    lock.unlock();
    if (m_contextGood) m_contextGood = EVP_DigestUpdate(m_context.get(), block.data(), block.size()) == 1;
    lock.lock();
    m_hashing = false;
    m_spare.push_back(std::move(block));
    m_changed.notify_all();
  }
}

std::optional<net::Digest> PipelinedMd5::finish() {
  {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_full.empty() && !m_hashing; });
  }
  net::Digest digest{};
  unsigned int length = 0;
  const bool good = m_contextGood && EVP_DigestUpdate(m_context.get(), m_filling.data(), m_filling.size()) == 1 &&
                    EVP_DigestFinal_ex(m_context.get(), digest.data(), &length) == 1 && length == digest.size();
  m_filling.clear();
  m_contextGood = restart();
  if (!good) return std::nullopt;
  return digest;
}

}  // namespace update
