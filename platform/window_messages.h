#pragma once
// Posted window messages. A window is anything that accepts posted messages;
// the GUI window queues them for its own thread, the console front end and the
// tests handle them as they see fit. Any thread may post.

#include <cstdint>

namespace platform {

constexpr uint32_t WM_USER = 0x0400;

class MessageTarget {
 public:
  virtual ~MessageTarget() = default;
  // Must not block on the receiver: the caller may be a worker that waits for
  // the receiver afterwards.
  virtual void postMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
};

using WindowHandle = MessageTarget*;

// Posting to no window is a no-op, as posting to a closed window would be.
inline void postMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (window) window->postMessage(message, wParam, lParam);
}

}  // namespace platform
