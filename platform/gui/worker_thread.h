#pragma once
// Worker threads. A worker runs detached, as the desktop's worker threads do:
// nobody joins it, it tells its window through posted messages that it has
// ended. The layer counts the running workers so that the program can tell,
// when its window closes, whether it may tear itself down normally.

#include <thread>
#include <utility>

namespace platform {

namespace detail {
void workerStarting();
void workerEnded();
}  // namespace detail

// Starts `work` on a new thread at normal priority and returns at once.
template <class Work>
void AfxBeginThread(Work&& work) {
  detail::workerStarting();
  std::thread([work = std::forward<Work>(work)]() mutable {
    work();
    detail::workerEnded();
  }).detach();
}

int runningWorkers();

// Ends the process at once, without static destructors, when a worker still
// runs. A worker inside a transfer or waiting for its window would otherwise
// meet a torn-down window, libcurl or string table. The card's bookkeeping
// files are replaced atomically, so nothing on the card is left half written.
void endProcessIfWorkersRun(int exitCode);

}  // namespace platform
