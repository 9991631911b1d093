#include "update/progress_state.h"

namespace update {

ProgressState& progressState() {
  static ProgressState state;
  return state;
}

void replaceStatusText(std::u16string text) {
  auto& state = progressState();
  state.statusText = std::move(text);
  ++state.textGeneration;
}

void reportProgress(platform::WindowHandle window) {
  auto& state = progressState();
  state.handshake.store(true);
  platform::postMessage(window, WM_PROGRESS, 0, 0);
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
