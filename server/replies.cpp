/*
 * Finds the session id in a request's cookies, writes the session cookie and short text replies,
 * and runs scripts within a live session. withSession() ties these together: it looks the id up in
 * the store, copies the session out and calls the script after the store's use() has returned.
 */
#include "server/replies.h"

#include <optional>

#include "server/request_log.h"

namespace server {

std::string sessionIdOf(const httplib::Request& request) {
  const std::string prefix = std::string(kSessionCookie) + "=";
  const size_t headers = request.get_header_value_count("Cookie");
  for (size_t h = 0; h < headers; ++h) {
    const std::string cookies = request.get_header_value("Cookie", h);
    size_t start = 0;
    while (start < cookies.size()) {
      size_t end = cookies.find(';', start);
      if (end == std::string::npos) end = cookies.size();
      size_t first = start;
      while (first < end && cookies[first] == ' ') ++first;
      // The match starts at the cookie's name and includes the "=", so longer names sharing a
      // beginning or end do not count. In "a=1; MERIDAX_SESSION=x7" first is 5 and the 16-byte
      // prefix leaves "x7".
      if (cookies.compare(first, prefix.size(), prefix) == 0) {
        return cookies.substr(first + prefix.size(), end - first - prefix.size());
      }
      start = end + 1;
    }
  }
  return {};
}

void setSessionCookie(httplib::Response& response, const std::string& id) {
  response.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + id + "; Path=/; HttpOnly");
}

void clearSessionCookie(httplib::Response& response) {
  // Path must equal the one in setSessionCookie(), or the browser would keep the original cookie.
  response.set_header("Set-Cookie", std::string(kSessionCookie) + "=; Path=/; Max-Age=0; HttpOnly");
}

void replyText(httplib::Response& response, int status, const std::string& text) {
  response.status = status;
  response.set_content(text, "text/plain");
}

void replyNoSession(httplib::Response& response) { replyText(response, 403, "NO SESSION\n"); }

void withSession(SessionStore& sessions, const httplib::Request& request, httplib::Response& response,
                 const std::function<void(const Session&)>& script, const std::function<void(Session&)>& change) {
  const std::string id = sessionIdOf(request);
  std::optional<Session> session;
  // No cookie is no login: the store is not even asked.
  const bool live = !id.empty() && sessions.use(id, [&](Session& stored) {
    // The change comes before the copy so that the script sees it; a second run simply overwrites
    // the copy.
    if (change) change(stored);
    session = stored;
  });
  if (!live) return replyNoSession(response);
  noteRequestSerial(session->serial);
  script(*session);
}

}  // namespace server
