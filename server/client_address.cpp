/*
 * Brings addresses to one spelling, so that a peer can be looked up among the trusted proxies by
 * plain string comparison, and picks the address to report for a request. Both the proxy list and
 * the header values go through the same conversion.
 */
#include "server/client_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>

#include "server/request_framing.h"

namespace server {
namespace {

// The last value the request has of header `name`.
std::string lastHeaderValue(const httplib::Request& request, const char* name) {
  const size_t count = request.get_header_value_count(name);
  // The index counts from zero; without the check for none, count - 1 would wrap round.
  return count == 0 ? std::string() : std::string(request.get_header_value(name, count - 1));
}

}  // namespace

std::optional<std::string> canonicalAddress(std::string_view text) {
  const std::string address(withoutBlanks(text));
  std::array<char, INET6_ADDRSTRLEN> out{};
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
    return std::string(inet_ntop(AF_INET, &v4, out.data(), out.size()));
  if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return std::nullopt;
  // The last four of the sixteen bytes hold the IPv4 address: ::ffff:a.b.c.d gives a.b.c.d, so
  // both spellings of one host compare equal.
  if (IN6_IS_ADDR_V4MAPPED(&v6)) return std::string(inet_ntop(AF_INET, &v6.s6_addr[12], out.data(), out.size()));
  return std::string(inet_ntop(AF_INET6, &v6, out.data(), out.size()));
}

void addTrustedProxies(std::vector<std::string>& proxies, std::string_view list) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view entry = withoutBlanks(list.substr(0, comma));
    if (!entry.empty()) proxies.push_back(canonicalAddress(entry).value_or(std::string(entry)));
    // Without a further comma the list becomes empty, which ends the loop.
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
}

std::string clientAddress(const std::string& peer, const httplib::Request& request,
                          const std::vector<std::string>& trustedProxies) {
  if (std::ranges::find(trustedProxies, peer) == trustedProxies.end()) return peer;
  const std::string forwarded = lastHeaderValue(request, "X-Forwarded-For");
  if (!forwarded.empty()) {
    const size_t comma = forwarded.rfind(',');
    const auto address = canonicalAddress(comma == std::string::npos ? forwarded : forwarded.substr(comma + 1));
    // A header that is present decides alone: when its last entry is no address, X-Real-IP is not
    // consulted.
    return address ? *address : peer;
  }
  const auto real = canonicalAddress(lastHeaderValue(request, "X-Real-IP"));
  return real ? *real : peer;
}

}  // namespace server
