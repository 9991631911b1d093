#include "account/gui/transfer_wait.h"

#include <QDialog>
#include <QEventLoop>
#include <QMetaObject>

#include "platform/gui/gui_thread.h"
#include "platform/gui/worker_thread.h"

namespace account {

RunTransfer transferBesideWindow(platform::CDialog* window) {
  return [window](net::HttpRequest& request) {
    if (!platform::onGuiThread()) return request.perform();

    QEventLoop loop;
    CURLcode transfer = CURLE_OK;
    // The loop leaves only through the worker's quit, so `loop` and
    // `transfer` outlive everything the worker touches.
    platform::AfxBeginThread([&] {
      transfer = request.perform();
      QMetaObject::invokeMethod(
          &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    QMetaObject::Connection closing;
    if (window && window->window()) {
      closing =
          QObject::connect(window->window(), &QDialog::finished, &loop, [] { platform::endProcessIfWorkersRun(0); });
    }
    loop.exec();
    QObject::disconnect(closing);
    return transfer;
  };
}

}  // namespace account
