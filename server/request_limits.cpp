#include "server/request_limits.h"

#include <charconv>
#include <optional>

#include "server/replies.h"

namespace server {
namespace {

// The declared length; nothing when the header is missing or not a number.
std::optional<size_t> contentLength(const httplib::Request& request) {
  if (!request.has_header("Content-Length")) return std::nullopt;
  const std::string text = request.get_header_value("Content-Length");
  size_t length = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return length;
}

}  // namespace

bool refuseBeforeBody(const httplib::Request& request, httplib::Response& response, BodyKind kind,
                      const RequestLimits& limits, const std::function<bool(const std::string&)>& isLive) {
  const bool chunked = request.has_header("Transfer-Encoding");
  const auto length = contentLength(request);
  if (!chunked && !length) return false;  // no body
  if (kind == BodyKind::Upload) {
    const std::string id = sessionIdOf(request);
    if (id.empty() || !isLive(id)) {
      replyNoSession(response);
      return true;
    }
  }
  const size_t max = kind == BodyKind::Upload ? limits.uploadBodyMax : limits.smallBodyMax;
  if (!length) {
    // A chunked upload is bounded while it is read; a small script's body
    // must say its length first.
    if (kind == BodyKind::Upload) return false;
    replyText(response, 411, "LENGTH REQUIRED\n");
    return true;
  }
  if (*length > max) {
    replyText(response, 413, "TOO LARGE\n");
    return true;
  }
  return false;
}

}  // namespace server
