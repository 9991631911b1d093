#pragma once
// A cpp-httplib server whose connections cannot hold a worker or memory for
// long: each request must arrive whole within the arrival limit, and its
// request line and headers are capped in count and size while they are read.
// A request whose body was refused unread ends its connection, so the unread
// bytes are never taken for the next request.

//
// It also writes the access log (request_log.h), and it can drain: stop
// accepting while the requests in progress go on to their end.

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <set>

#include "server/request_limits.h"
#include "server/request_log.h"

namespace server {

class BoundedHttpServer : public httplib::Server {
 public:
  explicit BoundedHttpServer(const RequestLimits& limits);

  // Where each request's record goes when the request is over. Only before
  // listening.
  void setRequestSink(RequestSink sink) { m_sink = std::move(sink); }

  // Closes the listening socket: the accept loop ends, the connections
  // already accepted finish the request they are on (a kept-alive one takes
  // no further request), and then the listening thread returns. Unlike
  // stop(), it lets replies in progress go out whole.
  void stopAccepting();
  bool draining() const { return m_draining; }
  // stop(), without waiting out the keep-alive time of idle connections.
  void stopNow();
  // Cuts every open connection, for a drain whose time is up.
  void closeConnections();

 private:
  bool process_and_close_socket(socket_t sock) override;

  RequestLimits m_limits;
  RequestSink m_sink;
  std::atomic<bool> m_draining{false};
  std::atomic<bool> m_idleEnds{false};  // idle connections close: a drain or a stop
  std::atomic<socket_t> m_listenSocket{INVALID_SOCKET};
  // Connections being served, so a drain can cut them when its time is up:
  // m_connections only with m_connectionsMutex held.
  std::mutex m_connectionsMutex;
  std::set<socket_t> m_connections;
};

}  // namespace server
