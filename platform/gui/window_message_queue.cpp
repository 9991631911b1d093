/*
 * Passes window messages through Qt's event queue: post wraps the values and returns, and the
 * thread this object lives in later hands them to the callback.
 */
#include "platform/gui/window_message_queue.h"

#include <QCoreApplication>
#include <QEvent>
#include <utility>

namespace platform {
namespace {

const QEvent::Type kWindowMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class WindowMessageEvent : public QEvent {
 public:
  WindowMessageEvent(uint32_t message, uintptr_t wParam, intptr_t lParam)
      : QEvent(kWindowMessageEvent), message(message), wParam(wParam), lParam(lParam) {}
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
};

}  // namespace

WindowMessageQueue::WindowMessageQueue(Deliver deliver) : m_deliver(std::move(deliver)) {}

void WindowMessageQueue::post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // Qt owns the event once posted and deletes it after delivery, so it must come from the heap.
  QCoreApplication::postEvent(this, new WindowMessageEvent(message, wParam, lParam));
}

bool WindowMessageQueue::event(QEvent* event) {
  // The type check is what makes the cast below valid.
  if (event->type() != kWindowMessageEvent) return QObject::event(event);
  const auto* message = static_cast<WindowMessageEvent*>(event);
  m_deliver(message->message, message->wParam, message->lParam);
  return true;
}

}  // namespace platform
