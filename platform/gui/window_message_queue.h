#pragma once
// Posted window messages for a dialog: any thread posts, the GUI thread
// delivers them in arrival order through Qt's event queue.

#include <QObject>
#include <cstdint>
#include <functional>

namespace platform {

class WindowMessageQueue : public QObject {
 public:
  using Deliver = std::function<void(uint32_t message, uintptr_t wParam, intptr_t lParam)>;

  // `deliver` runs on the thread that owns this object, the GUI thread.
  explicit WindowMessageQueue(Deliver deliver);

  // Never blocks: the poster may be a worker that waits for the window next.
  void post(uint32_t message, uintptr_t wParam, intptr_t lParam);

  bool event(QEvent* event) override;

 private:
  Deliver m_deliver;
};

}  // namespace platform
