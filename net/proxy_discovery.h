#pragma once
// Which HTTP proxy the system wants the update server reached through.

#include <string>

namespace net {

// True with the proxy in `proxy` (in the form libcurl takes for CURLOPT_PROXY)
// when a source names one; false, with `proxy` untouched, when none does.
// Keeps no state and shows nothing.
bool discoverProxy(std::u16string& proxy);

}  // namespace net
