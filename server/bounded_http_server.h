#pragma once
// A cpp-httplib server whose connections cannot hold a worker or memory for
// long: a worker takes a connection only once a request has arrived (its
// head, and a small body; connection_pool.h), the head must arrive within
// the header time and the whole request within the arrival limit, the head
// is capped in lines and size, and connections are capped per address and
// in all. A request whose body was refused unread ends its connection, so
// the unread bytes are never taken for the next request.
//
// It also writes the access log (request_log.h), and it can drain: stop
// accepting while the requests in progress go on to their end.

#include <httplib.h>

#include <atomic>

#include "server/connection_pool.h"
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
  // stop(): idle connections close at once, requests in progress end.
  void stopNow() { stop(); }
  // Cuts every open connection, for a drain whose time is up.
  void closeConnections() { m_pool.cutAll(); }

 private:
  // Runs on the accept thread, which the pool's queue lends it: it only
  // hands the socket to the pool.
  bool process_and_close_socket(socket_t sock) override;
  // Serves the request that arrived on `connection`; true when the
  // connection may carry another.
  bool serve(Connection& connection);
  // Logs the request a connection was closed on before it arrived whole.
  void logDropped(const Connection& connection);
  // Logs a connection refused at a cap.
  void logRefused(const std::string& peer, size_t sent);

  RequestLimits m_limits;
  RequestSink m_sink;
  std::atomic<bool> m_draining{false};
  std::atomic<socket_t> m_listenSocket{INVALID_SOCKET};
  ConnectionPool m_pool;
};

}  // namespace server
