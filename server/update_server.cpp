#include "server/update_server.h"

#include <stdexcept>

#include "server/download_url.h"
#include "server/replies.h"
#include "server/sqlite_store.h"
#include "server/store_outage.h"

namespace server {
namespace {

// The settings' store, made first when they name none: the sessions live
// in it from the start.
// When the store could not reach its database since the last call,
// whatever a script made of the empty result gives way to 503, so a device
// neither takes a wrong password nor loses its login for it; true then.
bool answeredOutage(httplib::Response& response) {
  if (!takeStoreOutage()) return false;
  response = httplib::Response();
  replyText(response, 503, "E store unavailable\n");
  return true;
}

void runScript(const UpdateServer::Script& script, const httplib::Request& request, httplib::Response& response) {
  takeStoreOutage();
  script(request, response);
  answeredOutage(response);
}

std::shared_ptr<Store> storeOf(ServerSettings& settings) {
  if (settings.store) return settings.store;
  std::string error;
  settings.store = SqliteStore::open({}, error);
  if (!settings.store) throw std::runtime_error("no database in memory: " + error);
  return settings.store;
}

}  // namespace

UpdateServer::UpdateServer(ServerSettings settings)
    : m_settings(std::move(settings)),
      m_catalog(m_settings.catalog, m_settings.manifest, m_settings.warn),
      m_accel(m_settings.accelRoot.empty()
                  ? nullptr
                  : std::make_unique<AccelMirror>(m_settings.accelMirror, m_settings.accelRoot, m_settings.warn)),
      m_sessions(storeOf(m_settings), m_settings.sessionIdleLimit, m_settings.sessionCapacity,
                 &std::chrono::system_clock::now, m_settings.sessionsPerSerial),
      m_http(m_settings.limits) {
  if (m_settings.accounts.size() > 0) {
    std::string error;
    if (!m_settings.store->importAccounts(m_settings.accounts, error)) m_settings.warn("accounts: " + error);
  }
  // Runs when the request line and headers are in, before the body is read.
  m_http.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    const auto kind = m_bodyKinds.find(request.path);
    takeStoreOutage();
    const bool refused =
        refuseBeforeBody(request, response, kind == m_bodyKinds.end() ? BodyKind::Small : kind->second,
                         m_settings.limits, [this](const std::string& id) { return m_sessions.use(id, nullptr); });
    return refused || answeredOutage(response) ? httplib::Server::HandlerResponse::Handled
                                               : httplib::Server::HandlerResponse::Unhandled;
  });
  // Never a body or a query: they carry passwords and link tokens.
  m_http.setRequestSink([this](const RequestRecord& record) { m_settings.requestLog(formatRequestLine(record)); });
  // Replies go out as headers and body in two writes; with Nagle's rule the
  // second waits for the client's delayed ACK, some 40 ms a small reply.
  m_http.set_tcp_nodelay(true);
  // One connection for a whole run: a run sends one request per fetched
  // file and per log file, and the library's default closes after five.
  m_http.set_keep_alive_max_count(kRequestsPerConnection);
  addUpdateScripts(*this);
  // For a load balancer or a unit's watchdog: the store answers and the
  // server is not on its way out.
  addDownload("healthz", [this](const httplib::Request&, httplib::Response& response) {
    const bool up = !m_http.draining() && m_settings.store->healthy();
    replyText(response, up ? 200 : 503, up ? "ok\n" : "unavailable\n");
  });
}

UpdateServer::~UpdateServer() { stop(); }

void UpdateServer::addScript(const std::string& path, Script script, BodyKind body) {
  if (body != BodyKind::Small) m_bodyKinds["/" + path] = body;
  m_http.Post("/" + path, [script = std::move(script)](const httplib::Request& request, httplib::Response& response) {
    runScript(script, request, response);
  });
}

void UpdateServer::addDownload(const std::string& path, Script script) {
  m_http.Get("/" + path, [script = std::move(script)](const httplib::Request& request, httplib::Response& response) {
    runScript(script, request, response);
  });
}

bool UpdateServer::start(const std::string& host, int port) {
  if (m_thread.joinable()) return false;
  const int bound = port == 0 ? m_http.bind_to_any_port(host) : (m_http.bind_to_port(host, port) ? port : -1);
  if (bound < 0) return false;
  m_host = host;
  m_port = bound;
  m_ended = false;
  m_thread = std::thread([this] {
    m_http.listen_after_bind();
    std::lock_guard lock(m_endedMutex);
    m_ended = true;
    m_endedSignal.notify_all();
  });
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
  // After a drain the library's loop has closed its socket already; its
  // stop() would close that number again.
  if (!m_http.draining()) m_http.stopNow();
  m_thread.join();
}

bool UpdateServer::drain(std::chrono::milliseconds deadline) {
  if (!m_thread.joinable()) return true;
  m_http.stopAccepting();
  bool finished;
  {
    std::unique_lock lock(m_endedMutex);
    finished = m_endedSignal.wait_for(lock, deadline, [this] { return m_ended; });
  }
  if (!finished) m_http.closeConnections();
  m_thread.join();
  return finished;
}

std::string UpdateServer::publicBaseUrl(const httplib::Request& request) const {
  if (!m_settings.publicUrl.empty()) return m_settings.publicUrl;
  if (m_settings.trustHostHeader) {
    const std::string host = request.get_header_value("Host");
    const bool plain = !host.empty() && host.size() <= 255 &&
                       host.find_first_not_of(
                           "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                           "0123456789.-:[]") == std::string::npos;
    if (plain) return "http://" + host + "/";
  }
  return url();
}

std::string UpdateServer::downloadBaseUrl(const httplib::Request& request) const {
  return downloadBase(m_settings.downloadUrl, publicBaseUrl(request));
}

std::string UpdateServer::url() const {
  const bool v6 = m_host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + m_host + "]" : m_host) + ":" + std::to_string(m_port) + "/";
}

}  // namespace server
