/*
 * Holds the shared progress record and both sides' moves on it. For the text,
 * beginProgressReport() raises the flag and posts, and awaitProgressTaken() blocks until
 * acknowledgeProgress() lowers it. The counters are atomic, so the download hooks post without
 * waiting.
 */
#include "update/progress_state.h"

#include <algorithm>
#include <chrono>

namespace update {

void ProgressState::setListSizes(const std::vector<uint64_t>& sizes) {
  std::shared_ptr<const std::vector<uint64_t>> starts;
  if (!sizes.empty()) {
    auto sums = std::make_shared<std::vector<uint64_t>>(sizes.size() + 1, 0);
    // Sizes 10, 20 and 30 become 0, 10, 30 and 60, one value more than there are files.
    for (size_t i = 0; i < sizes.size(); ++i) (*sums)[i + 1] = (*sums)[i] + sizes[i];
    starts = std::move(sums);
  }
  // The sums are built before locking, and a reader still holding the old vector keeps it alive
  // through its own pointer.
  std::lock_guard lock(m_runStartsMutex);
  m_runStarts = std::move(starts);
}

std::shared_ptr<const std::vector<uint64_t>> ProgressState::runStarts() const {
  std::lock_guard lock(m_runStartsMutex);
  return m_runStarts;
}

ProgressState& progressState() {
  static ProgressState state;
  return state;
}

void replaceStatusText(std::u16string text) {
  auto& state = progressState();
  state.statusText = std::move(text);
  state.textRevision.fetch_add(1);
}

void reportProgress(platform::WindowHandle window) {
  beginProgressReport(window);
  awaitProgressTaken(window);
}

void beginProgressReport(platform::WindowHandle window) {
  // The flag goes up before the message: a window that handled it with the flag still clear would
  // leave the text, and the worker would then wait for an answer to a message already spent.
  progressState().handshake.store(true);
  platform::postMessage(window, WM_PROGRESS, 0, 0);
}

void awaitProgressTaken(platform::WindowHandle window) {
  auto& state = progressState();
  // Without a window nobody would ever clear the flag.
  if (!window) {
    state.handshake.store(false);
    return;
  }
  // Returns at once when the window has already cleared the flag.
  state.handshake.wait(true);
}

std::function<void(int32_t, int32_t)> downloadProgressTo(platform::WindowHandle window) {
  // A single download counted in KiB: no list's sizes apply to it.
  progressState().setListSizes({});
  return [window](int32_t totalKib, int32_t currentKib) {
    auto& state = progressState();
    state.total.store(totalKib);
    state.current.store(currentKib);
    platform::postMessage(window, WM_PROGRESS, 0, 0);
  };
}

std::function<void(uint64_t, uint64_t)> fileProgressTo(platform::WindowHandle window, uint64_t listedSize,
                                                       uint64_t held) {
  auto& state = progressState();
  state.fileBytes.store(std::min(held, listedSize));
  state.fileFetched.store(0);
  // The size goes last, since the reader ignores the other two counters while it is 0.
  state.fileSize.store(listedSize);
  using Clock = std::chrono::steady_clock;
  constexpr uint64_t kMarkerLength = 2;
  return [window, listedSize, held, shownShare = uint64_t{0}, shownAt = Clock::now()](uint64_t,
                                                                                      uint64_t currentBytes) mutable {
    const uint64_t fetched = currentBytes > kMarkerLength ? currentBytes - kMarkerLength : 0;
    const uint64_t bytes = std::min(held + fetched, listedSize);
    // With 500 of 2000 bytes held, a count of 502 means 500 fetched, so 1000 bytes and a share of
    // 500 thousandths.
    const uint64_t share = listedSize > 0 ? bytes * 1000 / listedSize : 1000;
    const auto now = Clock::now();
    // A skipped call leaves the counters as they were too.
    if (share == shownShare && now - shownAt < std::chrono::milliseconds(500)) return;
    shownShare = share;
    shownAt = now;
    auto& progress = progressState();
    // Capped so that a reply longer than the listed size does not show more carried than arrived.
    progress.fileFetched.store(std::min(fetched, bytes));
    progress.fileBytes.store(bytes);
    platform::postMessage(window, WM_PROGRESS, 0, 0);
  };
}

void showFileTaken(uint64_t size, uint64_t fetched) {
  auto& state = progressState();
  state.fileSize.store(size);
  state.fileBytes.store(size);
  state.fileFetched.store(std::min(fetched, size));
}

void endFileProgress() {
  auto& state = progressState();
  // The size goes first here, so the reader stops using the other two before they are cleared.
  state.fileSize.store(0);
  state.fileBytes.store(0);
  state.fileFetched.store(0);
}

void acknowledgeProgress() {
  auto& state = progressState();
  // The store must precede the notify, because a woken waiter checks the value again and sleeps on
  // if it is still true.
  state.handshake.store(false);
  state.handshake.notify_all();
}

}  // namespace update
