#pragma once
// The connections of a BoundedHttpServer, from accept to close. A worker
// takes a connection only once a request is there to serve: its head whole,
// and its body too when that is small (the scripts' forms); a log upload's
// larger body is read by the worker, within the upload's live session. One
// thread waits for every other connection and reads their heads and small
// bodies as they come, so an idle, slow or half-sent connection costs a
// socket and a buffer, never a worker.
//
// What it waits for is bounded: a new connection's head must be in within
// the header time from accept, a kept-alive connection's next head within
// the header time of its first byte (and that byte within the keep-alive
// time), a small body within the request time of the request's first byte.
// Connections are capped per TCP peer address (trusted proxies are not, as
// every client behind them shares their address) and in all; at the total
// cap a new connection closes the longest idle one, else the one whose
// request has been arriving longest, else it is refused itself.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/guarded_stream.h"
#include "server/request_framing.h"
#include "server/request_limits.h"

namespace server {

struct Connection {
  using Clock = std::chrono::steady_clock;

  Connection(socket_t socket, std::string peerAddress, const RequestLimits& limits, std::chrono::seconds idleRead,
             std::chrono::seconds idleWrite)
      : sock(socket), peer(std::move(peerAddress)), stream(socket, limits, idleRead, idleWrite), arriving(limits) {}

  socket_t sock;
  std::string peer;  // the TCP peer's address
  GuardedStream stream;
  // When the first byte of the request to serve came.
  Clock::time_point requestStart{};
  std::chrono::system_clock::time_point requestStartTime{};
  size_t requestsServed = 0;

  // The pool's own: where the connection is, and the request arriving.
  enum class State { Waiting, Ready, Serving };
  State state = State::Waiting;
  RequestFraming arriving;
  bool started = false;    // a byte of the next request is in
  bool keptAlive = false;  // waiting after a request, not since accept
  bool continued = false;  // "100 Continue" sent for the request arriving
  bool evicted = false;    // closed to make room; the waiting thread ends it
  Clock::time_point deadline{};
  Clock::time_point idleSince{};
};

class ConnectionPool {
 public:
  struct Handlers {
    // Serves the request at the front of the connection's stream; true when
    // the connection may carry another. Runs on a worker.
    std::function<bool(Connection&)> serve;
    // A connection closed while a request was arriving on it, for the log.
    std::function<void(const Connection&)> dropped;
    // A connection refused at a cap: its peer, and the bytes of the refusal
    // that went out.
    std::function<void(const std::string& peer, size_t sent)> refused;
  };

  ConnectionPool(const RequestLimits& limits, Handlers handlers);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Starts the workers and the waiting thread, for one run of the accept
  // loop.
  void open(std::chrono::seconds keepAlive, std::chrono::seconds idleRead, std::chrono::seconds idleWrite);
  // Takes an accepted socket (on the accept thread; never blocks).
  void admit(socket_t sock);
  // Closes the idle connections, lets every request that arrives whole
  // within its time be served (and its connection close), then joins the
  // threads.
  void finish();
  // Cuts every connection, for a drain whose time is up.
  void cutAll();

 private:
  void waitLoop();
  void workLoop();
  // With m_mutex held:
  void expire(Connection::Clock::time_point now);
  bool pump(Connection& connection);
  void scan(Connection& connection);
  bool whole(const Connection& connection) const;
  void waitAgain(Connection& connection);
  void close(Connection& connection, bool logIt);
  bool makeRoom();
  void wake() const;

  const RequestLimits& m_limits;
  Handlers m_handlers;
  std::chrono::seconds m_keepAlive{5};
  std::chrono::seconds m_idleRead{5};
  std::chrono::seconds m_idleWrite{5};
  // The total cap in force: the configured one, less what the process's
  // file limit cannot hold.
  size_t m_connectionsMax = 0;
  int m_wake = -1;  // an eventfd that ends the waiting thread's poll

  std::mutex m_mutex;
  std::condition_variable m_readySignal;
  // Every open connection by socket; a waiting connection is freed only by
  // the waiting thread, a served one only by its worker.
  std::map<socket_t, std::unique_ptr<Connection>> m_connections;
  std::map<std::string, size_t> m_perAddress;
  std::deque<Connection*> m_ready;
  size_t m_evicting = 0;
  bool m_finishing = false;
  bool m_workersEnd = false;
  std::thread m_waiter;
  std::vector<std::thread> m_workers;
};

}  // namespace server
