#pragma once
// Transfers of a flow that runs on the window's thread. A server that stops
// answering must not freeze the window: the transfer runs on a worker while
// the window goes on painting and taking keys.

#include "account/registration.h"
#include "platform/gui/cdialog.h"

namespace account {

// Off the GUI thread the transfer simply runs. On it, it runs on a worker
// and the thread keeps handling events until it ends. When `window` closes
// meanwhile (Esc), the program ends at once, as it does when the window
// closes during an update run: the worker still uses the flow's request.
RunTransfer transferBesideWindow(platform::CDialog* window);

}  // namespace account
