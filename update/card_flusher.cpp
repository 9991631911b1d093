/*
 * Callers queue duplicated descriptors, and one worker thread takes the whole queue at once and
 * flushes it with the mutex released, so that new files can be handed over meanwhile. Each file's
 * outcome reaches its caller through a future.
 */
#include "update/card_flusher.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace update {

CardFlusher::CardFlusher(const platform::CardDirectory* root, std::function<void()> flushed)
    : m_root(root), m_flushed(std::move(flushed)) {}

CardFlusher::~CardFlusher() {
  {
    const std::lock_guard lock(m_mutex);
    m_ending = true;
  }
  m_handedOver.notify_one();
  if (m_thread.joinable()) m_thread.join();
}

std::future<int> CardFlusher::flush(int fd) {
  Job job{platform::UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)), {}};
  std::future<int> result = job.result.get_future();
  if (!job.file) {
    job.result.set_value(errno);
    return result;
  }
  {
    const std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(job));
    if (!m_thread.joinable()) m_thread = std::thread(&CardFlusher::work, this);
  }
  m_handedOver.notify_one();
  return result;
}

void CardFlusher::work() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_handedOver.wait(lock, [this] { return m_ending || !m_queue.empty(); });
    // Empty here only when ending, so files queued before the destructor ran are still flushed.
    if (m_queue.empty()) return;
    std::vector<Job> batch = std::exchange(m_queue, {});
    lock.unlock();
    if (batch.size() > 1 && m_root) m_root->syncFileSystem();
    for (Job& job : batch) {
      // The result is set before m_flushed runs, so a thread it wakes finds the future ready.
      job.result.set_value(::fsync(job.file.get()) == 0 ? 0 : errno);
      job.file.close();
      if (m_flushed) m_flushed();
    }
    lock.lock();
  }
}

}  // namespace update
