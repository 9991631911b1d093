#pragma once
// The reference update server: the stand-in for the maker's scripts. It
// answers POST requests under "script/" on a cpp-httplib server; each script
// is a handler registered by path, so scripts can live in files of their own
// and share the server's catalog, accounts and sessions. The update check and
// the file fetch are registered by the constructor (update_scripts.cpp).

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "server/accel_mirror.h"
#include "server/bounded_http_server.h"
#include "server/catalog.h"
#include "server/server_settings.h"
#include "server/session_store.h"

namespace server {

// More than any run sends: a list holds at most 65,535 files.
inline constexpr size_t kRequestsPerConnection = 1'000'000;

class UpdateServer {
 public:
  using Script = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit UpdateServer(ServerSettings settings);
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  // Routes POST requests for `path` (e.g. "script/logupload.php") to
  // `script`, which takes a small body unless `body` says otherwise. Only
  // before start().
  void addScript(const std::string& path, Script script, BodyKind body = BodyKind::Small);
  // Routes GET requests for `path` to `script`, for downloads that need no
  // session. Only before start().
  void addDownload(const std::string& path, Script script);

  // Asked by the update check after a good login, before the account's
  // verdict, with the posted fields; a hook that answers the request
  // (returns true) replaces the verdict. Only before start().
  using LoginHook =
      std::function<bool(const std::map<std::string, std::string>& form, const httplib::Request&, httplib::Response&)>;
  void setLoginHook(LoginHook hook) { m_loginHook = std::move(hook); }
  const LoginHook& loginHook() const { return m_loginHook; }

  // Binds host:port (port 0: any free port) and serves on a thread of its
  // own. False when the address cannot be bound.
  bool start(const std::string& host, int port);
  // Stops accepting, finishes the requests in progress and joins the thread.
  // Replies still going out are cut.
  void stop();
  // Stops accepting and lets the requests in progress finish, for up to
  // `deadline`; what is still going then is cut. True when everything
  // finished in time.
  bool drain(std::chrono::milliseconds deadline);
  int port() const { return m_port; }
  // The base URL clients use, with its trailing "/".
  std::string url() const;
  // The base of the links handed out in reply to `request` (see
  // ServerSettings::publicUrl), with its trailing "/".
  std::string publicBaseUrl(const httplib::Request& request) const;
  // The base of the client release and manual links in reply to `request`
  // (ServerSettings::downloadUrl): always http://.
  std::string downloadBaseUrl(const httplib::Request& request) const;

  Catalog& catalog() { return m_catalog; }
  // The mirror nginx sends fetched files from; null when the server sends
  // them itself.
  AccelMirror* accel() { return m_accel.get(); }
  SessionStore& sessions() { return m_sessions; }
  Store& store() { return *m_settings.store; }
  const ServerSettings& settings() const { return m_settings; }

 private:
  ServerSettings m_settings;
  Catalog m_catalog;
  std::unique_ptr<AccelMirror> m_accel;
  SessionStore m_sessions;
  std::map<std::string, BodyKind> m_bodyKinds;  // by request path; Small when not listed
  BoundedHttpServer m_http;
  std::thread m_thread;
  // Set when the listening thread has returned, for drain() to wait on.
  std::mutex m_endedMutex;
  std::condition_variable m_endedSignal;
  bool m_ended = false;
  std::string m_host;
  int m_port = -1;
  LoginHook m_loginHook;
};

// update.php and get.php.
void addUpdateScripts(UpdateServer& server);

}  // namespace server
