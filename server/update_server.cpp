#include "server/update_server.h"

namespace server {

UpdateServer::UpdateServer(ServerSettings settings)
    : m_settings(std::move(settings)),
      m_catalog(m_settings.catalog, m_settings.manifest, m_settings.warn),
      m_sessions(m_settings.sessionIdleLimit, m_settings.sessionCapacity, &std::chrono::steady_clock::now,
                 m_settings.sessionsPerSerial),
      m_http(m_settings.limits) {
  // Runs when the request line and headers are in, before the body is read.
  m_http.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    const auto kind = m_bodyKinds.find(request.path);
    const bool refused =
        refuseBeforeBody(request, response, kind == m_bodyKinds.end() ? BodyKind::Small : kind->second,
                         m_settings.limits, [this](const std::string& id) { return m_sessions.use(id, nullptr); });
    return refused ? httplib::Server::HandlerResponse::Handled : httplib::Server::HandlerResponse::Unhandled;
  });
  // Method, path, status and length only: bodies carry passwords, and the
  // query string is not used by the client.
  m_http.set_logger([this](const httplib::Request& request, const httplib::Response& response) {
    std::string length = response.get_header_value("Content-Length");
    if (length.empty()) length = std::to_string(response.body.size());
    m_settings.requestLog(request.remote_addr + " " + request.method + " " + request.path + " " +
                          std::to_string(response.status) + " " + length);
  });
  // Replies go out as headers and body in two writes; with Nagle's rule the
  // second waits for the client's delayed ACK, some 40 ms a small reply.
  m_http.set_tcp_nodelay(true);
  // One connection for a whole run: a run sends one request per fetched
  // file and per log file, and the library's default closes after five.
  m_http.set_keep_alive_max_count(kRequestsPerConnection);
  addUpdateScripts(*this);
}

UpdateServer::~UpdateServer() { stop(); }

void UpdateServer::addScript(const std::string& path, Script script, BodyKind body) {
  if (body != BodyKind::Small) m_bodyKinds["/" + path] = body;
  m_http.Post("/" + path, [script = std::move(script)](const httplib::Request& request, httplib::Response& response) {
    script(request, response);
  });
}

void UpdateServer::addDownload(const std::string& path, Script script) {
  m_http.Get("/" + path, [script = std::move(script)](const httplib::Request& request, httplib::Response& response) {
    script(request, response);
  });
}

bool UpdateServer::start(const std::string& host, int port) {
  if (m_thread.joinable()) return false;
  const int bound = port == 0 ? m_http.bind_to_any_port(host) : (m_http.bind_to_port(host, port) ? port : -1);
  if (bound < 0) return false;
  m_host = host;
  m_port = bound;
  m_thread = std::thread([this] { m_http.listen_after_bind(); });
  // stop() is lost on a server whose loop has not begun, so wait until it
  // has. The socket already listens, so this is a matter of a thread start;
  // the bound only guards against a loop that never begins.
  for (int i = 0; i < 5000 && !m_http.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void UpdateServer::stop() {
  if (!m_thread.joinable()) return;
  m_http.stop();
  m_thread.join();
}

std::string UpdateServer::url() const {
  const bool v6 = m_host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + m_host + "]" : m_host) + ":" + std::to_string(m_port) + "/";
}

}  // namespace server
