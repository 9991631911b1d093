#pragma once
// The address a request came from, for the access log. Behind a reverse
// proxy the TCP peer is the proxy; the proxy names the client in a header
// the client could also send itself, so that header is believed only when
// the peer is a proxy the operator named (--trusted-proxy).

#include <httplib.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

// `text` written the way the server writes a peer's address (inet_ntop, an
// IPv4-mapped IPv6 address as IPv4); nothing when it is no IP address.
std::optional<std::string> canonicalAddress(std::string_view text);

// Adds the addresses of the comma-separated `list` to `proxies`, canonical;
// an entry that is no IP address is kept as written, and no peer has it.
void addTrustedProxies(std::vector<std::string>& proxies, std::string_view list);

// The client's address: `peer`, or, when `peer` is one of `trustedProxies`
// (canonical addresses), the last address of X-Forwarded-For (the one the
// proxy appended; those before it are the client's to choose), else
// X-Real-IP. A header that does not hold an IP address leaves `peer`.
std::string clientAddress(const std::string& peer, const httplib::Request& request,
                          const std::vector<std::string>& trustedProxies);

}  // namespace server
