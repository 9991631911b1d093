#pragma once
// The desktop session's proxy settings, asked through libproxy.

#include <string>
#include <vector>

namespace net {

// The proxy that libproxy names for `url`, as libcurl takes it; empty when it
// says to connect directly, names nothing libcurl can use, or fails.
std::u16string desktopProxy(const std::u16string& url);

// Turns libproxy's list (most preferred first) into one CURLOPT_PROXY text:
// the first entry libcurl can speak, converted where the two name a protocol
// differently. "direct://" ends the search with no proxy, since it stands for
// the preferred choice of connecting without one. Entries of other protocols
// are skipped.
std::string curlProxyFromLibproxy(const std::vector<std::string>& proxies);

}  // namespace net
