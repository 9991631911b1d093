#pragma once
// What one request may cost the server before a script sees it. The client
// sends small form bodies (its body buffer holds 8192 bytes) except for the
// log upload; it sends a handful of headers.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <httplib.h>

namespace server {

struct RequestLimits {
  size_t smallBodyMax = 8192;              // every script but the log upload
  size_t uploadBodyMax = size_t{8} << 20;  // the log upload, after its session is checked
  size_t headerLinesMax = 64;              // request line and headers
  size_t headBytesMax = 16384;             // request line and headers together
  // From the first byte of a request to its last; a client that takes longer
  // holds a worker for nothing.
  std::chrono::seconds arrivalLimit{120};
  size_t workers = 64;
  // From a new connection's accept (a kept-alive one's first byte) to the
  // blank line that ends the head, as nginx's client_header_timeout.
  std::chrono::seconds headerTime{10};
  // Open connections from one TCP peer address (but a trusted proxy's), as
  // the shipped nginx site's limit_conn; and from all together.
  size_t connectionsPerAddress = 16;
  size_t connectionsMax = 1000;
  // Peers whose X-Forwarded-For (or X-Real-IP) names the client, written as
  // canonicalAddress() writes them (client_address.h).
  std::vector<std::string> trustedProxies;
};

// The body a script takes: small, or a log upload of a live session.
enum class BodyKind { Small, Upload };

// Decides, from the request line and headers alone, whether the body may be
// read: a body larger than its kind allows is refused (413), and one of
// unknown length on a small script too (411); an upload without a live
// session is refused (403) before a byte of it is read.
// Returns true when it wrote a refusal into `response`.
bool refuseBeforeBody(const httplib::Request& request, httplib::Response& response, BodyKind kind,
                      const RequestLimits& limits, const std::function<bool(const std::string& sessionId)>& isLive);

}  // namespace server
