/*
 * Runs work on the application object's thread while the caller blocks.
 */
#include "platform/gui/gui_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace platform {

bool onGuiThread() {
  const auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

void runOnGuiThread(const std::function<void()>& work) {
  // A blocking queued call from the GUI thread to itself would deadlock, and without an
  // application object there is no receiver to queue to.
  if (onGuiThread() || !QCoreApplication::instance()) {
    work();
    return;
  }
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [&work] { work(); }, Qt::BlockingQueuedConnection);
}

}  // namespace platform
