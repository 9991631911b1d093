#pragma once
// Which HTTP proxy the system wants the update server reached through.
//
// Three places can name one, asked in a fixed order; the first that gives a
// non-empty text wins:
//   A. the desktop session's proxy settings, through libproxy (explicit proxy,
//      configuration script, auto-detection, as the desktop defines them);
//   B. the process environment (http_proxy, https_proxy, all_proxy);
//   C. the "WinHttpSettings" default proxy that a Wine prefix keeps in its
//      system.reg, for machines where the device's other tools run under Wine.

#include <functional>
#include <string>

namespace net {

// True with the proxy in `proxy` when a source names one; false, with `proxy`
// untouched, when none does. Keeps no state and shows nothing.
//
// The text goes to CURLOPT_PROXY as it is. libproxy's answer is put into
// libcurl's spelling of the proxy protocols; the environment's text and the
// WinHttpSettings text are passed on as their sources hold them (a bare
// "host:port" is an HTTP proxy to libcurl, just as it is to WinHTTP).
bool discoverProxy(std::u16string& proxy);

// One source answers with its proxy text, or empty when it names none (a
// source that fails in any way names none).
using ProxySource = std::function<std::u16string()>;

struct ProxySources {
  ProxySource currentUser;      // A
  ProxySource systemDefault;    // B
  ProxySource winHttpSettings;  // C
};

// The real sources, each asked about `baseUrl` where the answer depends on it.
ProxySources defaultProxySources(const std::u16string& baseUrl);

// Asks the sources in the order A, B, C and stops at the first non-empty
// answer; a missing source counts as one that names none. `proxy` is written
// only when the result is true.
bool discoverProxyFrom(const ProxySources& sources, std::u16string& proxy);

}  // namespace net
