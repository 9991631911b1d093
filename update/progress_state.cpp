#include "update/progress_state.h"

namespace update {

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
  state.handshake.wait(true);
}

std::function<void(int32_t, int32_t)> downloadProgressTo(platform::WindowHandle window) {
  return [window](int32_t totalKib, int32_t currentKib) {
    auto& state = progressState();
    state.total.store(totalKib);
    state.current.store(currentKib);
    platform::postMessage(window, WM_PROGRESS, 0, 0);
  };
}

void acknowledgeProgress() {
  auto& state = progressState();
  state.handshake.store(false);
  state.handshake.notify_all();
}

}  // namespace update
