#include "platform/gui/worker_thread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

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
  std::fflush(nullptr);
  std::quick_exit(exitCode);
}

}  // namespace platform
