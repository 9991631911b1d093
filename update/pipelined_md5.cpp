#include "update/pipelined_md5.h"

namespace update {

PipelinedMd5::PipelinedMd5() : m_context(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
  m_contextGood = m_context && EVP_DigestInit_ex(m_context.get(), EVP_md5(), nullptr) == 1;
}

PipelinedMd5::~PipelinedMd5() { stopHasher(); }

void PipelinedMd5::update(std::string_view data) {
  while (!data.empty()) {
    const size_t part = std::min(data.size(), kBlockSize - m_filling.size());
    m_filling.append(data.substr(0, part));
    data.remove_prefix(part);
    if (m_filling.size() == kBlockSize) handOver();
  }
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
    lock.unlock();
    // Only this thread touches the context while it runs.
    if (m_contextGood) m_contextGood = EVP_DigestUpdate(m_context.get(), block.data(), block.size()) == 1;
    lock.lock();
    m_spare.push_back(std::move(block));
    m_changed.notify_all();
  }
}

void PipelinedMd5::stopHasher() {
  if (!m_hasher.joinable()) return;
  {
    std::lock_guard lock(m_mutex);
    m_closing = true;
  }
  m_changed.notify_all();
  m_hasher.join();
}

std::optional<net::Digest> PipelinedMd5::finish() {
  stopHasher();
  if (!m_contextGood || EVP_DigestUpdate(m_context.get(), m_filling.data(), m_filling.size()) != 1) {
    return std::nullopt;
  }
  m_filling.clear();
  net::Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(m_context.get(), digest.data(), &length) != 1 || length != digest.size()) {
    return std::nullopt;
  }
  m_contextGood = false;
  return digest;
}

}  // namespace update
