#pragma once
// The reference update server: the stand-in for the maker's scripts. It
// answers POST requests under "script/" on a cpp-httplib server; each script
// is a handler registered by path, so scripts can live in files of their own
// and share the server's catalog, accounts and sessions. The update check and
// the file fetch are registered by the constructor (update_scripts.cpp).

#include <httplib.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>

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
  void stop();
  int port() const { return m_port; }
  // The base URL clients use, with its trailing "/".
  std::string url() const;

  Catalog& catalog() { return m_catalog; }
  SessionStore& sessions() { return m_sessions; }
  Accounts& accounts() { return m_settings.accounts; }

 private:
  ServerSettings m_settings;
  Catalog m_catalog;
  SessionStore m_sessions;
  std::map<std::string, BodyKind> m_bodyKinds;  // by request path; Small when not listed
  BoundedHttpServer m_http;
  std::thread m_thread;
  std::string m_host;
  int m_port = -1;
  LoginHook m_loginHook;
};

// update.php and get.php.
void addUpdateScripts(UpdateServer& server);

}  // namespace server
