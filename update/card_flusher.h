#pragma once
// The flushes of a run's downloads, on a thread of their own. A file's data
// must be on the card before its name is (FetchSink::finish); flushed on the
// receiving thread, the card and the network would take turns, each idle
// while the other works. Here a file is handed over as soon as its transfer
// ended and its last bytes were written, and the receiving thread goes on
// with the other transfers until the file's turn comes to be put in place.
//
// Files handed over together are flushed after one flush of the whole card,
// which commits a journal once for all of them; each file's own flush stays,
// as a card mounted through FUSE passes no flush of the whole card on to its
// driver, and on other cards it then finds nothing left to write.
//
// What the threads share: the queue of files handed over (under the mutex),
// each file's result (a future), and `flushed`, which the flusher's thread
// calls after each file so that a receiving thread waiting on its sockets
// looks again. The flusher works on a duplicate of each file's descriptor,
// so the caller may close its own at any time.

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/card_directory.h"
#include "platform/unique_fd.h"

namespace update {

class CardFlusher {
 public:
  // `root` is the card, null when it could not be opened.
  CardFlusher(const platform::CardDirectory* root, std::function<void()> flushed);
  // Finishes the flushes handed over.
  ~CardFlusher();
  CardFlusher(const CardFlusher&) = delete;
  CardFlusher& operator=(const CardFlusher&) = delete;

  // The file open as `fd`, flushed: 0, or the errno value of the failure.
  std::future<int> flush(int fd);

 private:
  struct Job {
    platform::UniqueFd file;
    std::promise<int> result;
  };
  void work();

  const platform::CardDirectory* const m_root;
  const std::function<void()> m_flushed;
  std::mutex m_mutex;  // guards the two below
  std::condition_variable m_handedOver;
  std::vector<Job> m_queue;
  bool m_ending = false;
  std::thread m_thread;  // started with the first file
};

}  // namespace update
