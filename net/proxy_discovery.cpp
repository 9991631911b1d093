#include "net/proxy_discovery.h"

#include "net/proxy_desktop.h"
#include "net/proxy_environment.h"
#include "net/proxy_winhttp_settings.h"
#include "net/server_url.h"

namespace net {

ProxySources defaultProxySources(const std::u16string& baseUrl) {
  return ProxySources{
      [baseUrl] { return desktopProxy(baseUrl); },
      [baseUrl] { return environmentProxy(baseUrl); },
      [] { return winHttpSettingsProxy(); },
  };
}

bool discoverProxyFrom(const ProxySources& sources, std::u16string& proxy) {
  // libproxy has an environment module of its own, so on a machine without
  // desktop proxy settings A already answers with http_proxy and B is never
  // asked. B still matters: inside libproxy the desktop's settings replace the
  // environment, libproxy ignores a value without a scheme ("host:port"),
  // knows nothing of all_proxy, and honours no_proxy. So a server that
  // no_proxy exempts gets no answer from A but the environment's proxy from B,
  // as bypass lists are no part of discovery (libcurl still applies no_proxy
  // when it connects). Whichever of A and B finds the environment's proxy, the
  // first non-empty answer wins and the order of the three places holds.
  for (const ProxySource* source : {&sources.currentUser, &sources.systemDefault, &sources.winHttpSettings}) {
    if (!*source) continue;
    std::u16string candidate = (*source)();
    if (!candidate.empty()) {
      proxy = std::move(candidate);
      return true;
    }
  }
  return false;
}

bool discoverProxy(std::u16string& proxy) {
  // Sources are built afresh for every call, so nothing (not even libproxy's
  // cache of a configuration script) carries over from one run to the next.
  return discoverProxyFrom(defaultProxySources(serverBaseUrl()), proxy);
}

}  // namespace net
