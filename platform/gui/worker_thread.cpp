#include "platform/gui/worker_thread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/atomic_file.h"

namespace platform {
namespace {
std::atomic<int> g_running{0};
}

namespace detail {
void workerStarting() { g_running.fetch_add(1); }
void workerEnded() { g_running.fetch_sub(1); }
}  // namespace detail

int runningWorkers() { return g_running.load(); }

void endProcessIfWorkersRun(int exitCode) {
  if (runningWorkers() == 0) return;
  // The worker's file in progress goes with it; the card keeps the old one.
  removeTemporariesInFlight();
  std::fflush(nullptr);
  std::quick_exit(exitCode);
}

}  // namespace platform
