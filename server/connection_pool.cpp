#include "server/connection_pool.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>

namespace server {
namespace {

using PoolClock = Connection::Clock;

// What one wake of the waiting thread reads of a connection: a head and a
// small body, mostly in one go.
constexpr size_t kReceiveChunk = 16384;
// How often the waiting thread looks at deadlines when nothing arrives.
constexpr int kTickMs = 200;
// File descriptors kept for the store, the catalog and files being sent.
constexpr size_t kSpareFiles = 64;

constexpr std::string_view kBusyReply =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nConnection: close\r\n\r\n"
    "BUSY\n";
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// A refusal that never waits: what the socket buffer takes of it (the
// count), then the socket is closed.
size_t refuse(socket_t sock) {
  const ssize_t sent = ::send(sock, kBusyReply.data(), kBusyReply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::close(sock);
  return static_cast<size_t>(std::max<ssize_t>(sent, 0));
}

// Room for connections within the process's limit of open files.
size_t fileLimitRoom(size_t workers) {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  const size_t kept = kSpareFiles + workers;
  return files.rlim_cur > kept + 16 ? static_cast<size_t>(files.rlim_cur) - kept : 16;
}

}  // namespace

ConnectionPool::ConnectionPool(const RequestLimits& limits, Handlers handlers)
    : m_limits(limits), m_handlers(std::move(handlers)) {}

ConnectionPool::~ConnectionPool() { finish(); }

void ConnectionPool::open(std::chrono::seconds keepAlive, std::chrono::seconds idleRead,
                          std::chrono::seconds idleWrite) {
  m_keepAlive = keepAlive;
  m_idleRead = idleRead;
  m_idleWrite = idleWrite;
  const size_t workers = std::max<size_t>(m_limits.workers, 1);
  m_connectionsMax = std::max<size_t>(1, std::min(m_limits.connectionsMax, fileLimitRoom(workers)));
  m_finishing = false;
  m_workersEnd = false;
  m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  m_waiter = std::thread([this] { waitLoop(); });
  for (size_t i = 0; i < workers; ++i) m_workers.emplace_back([this] { workLoop(); });
}

void ConnectionPool::admit(socket_t sock) {
  std::string peer;
  int port = 0;
  socketAddress(&getpeername, sock, peer, port);
  std::lock_guard lock(m_mutex);
  const bool proxy = std::ranges::find(m_limits.trustedProxies, peer) != m_limits.trustedProxies.end();
  const auto known = m_perAddress.find(peer);
  const size_t fromPeer = known == m_perAddress.end() ? 0 : known->second;
  if (m_finishing || (!proxy && fromPeer >= m_limits.connectionsPerAddress) ||
      (m_connections.size() - m_evicting >= m_connectionsMax && !makeRoom())) {
    const size_t sent = refuse(sock);
    if (m_handlers.refused) m_handlers.refused(peer, sent);
    return;
  }
  auto connection = std::make_unique<Connection>(sock, peer, m_limits, m_idleRead, m_idleWrite);
  const auto now = PoolClock::now();
  connection->deadline = now + m_limits.headerTime;
  connection->idleSince = now;
  ++m_perAddress[peer];
  m_connections.emplace(sock, std::move(connection));
  wake();
}

bool ConnectionPool::makeRoom() {
  // An idle connection first (the longest idle), then the request that has
  // been arriving longest: an honest head comes in one piece.
  Connection* victim = nullptr;
  for (const auto& [sock, connection] : m_connections) {
    Connection& c = *connection;
    if (c.state != Connection::State::Waiting || c.evicted) continue;
    if (!victim || (!c.started && victim->started) ||
        (c.started == victim->started &&
         (c.started ? c.requestStart < victim->requestStart : c.idleSince < victim->idleSince))) {
      victim = &c;
    }
  }
  if (!victim) return false;
  // The waiting thread may be polling it: it sees the end and closes it.
  victim->evicted = true;
  ++m_evicting;
  ::shutdown(victim->sock, SHUT_RDWR);
  return true;
}

void ConnectionPool::finish() {
  {
    std::lock_guard lock(m_mutex);
    if (!m_waiter.joinable()) return;
    m_finishing = true;
    wake();
  }
  m_waiter.join();
  {
    std::lock_guard lock(m_mutex);
    m_workersEnd = true;
  }
  m_readySignal.notify_all();
  for (auto& worker : m_workers) worker.join();
  m_workers.clear();
  ::close(m_wake);
  m_wake = -1;
}

void ConnectionPool::cutAll() {
  std::lock_guard lock(m_mutex);
  for (const auto& [sock, connection] : m_connections) ::shutdown(sock, SHUT_RDWR);
}

void ConnectionPool::wake() const {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
}

void ConnectionPool::waitLoop() {
  std::vector<pollfd> fds;
  std::vector<Connection*> watched;
  for (;;) {
    fds.clear();
    watched.clear();
    {
      std::lock_guard lock(m_mutex);
      expire(PoolClock::now());
      // Ends once every connection is closed: the last requests are served.
      if (m_finishing && m_connections.empty()) return;
      for (const auto& [sock, connection] : m_connections) {
        if (connection->state != Connection::State::Waiting) continue;
        fds.push_back({sock, POLLIN, 0});
        watched.push_back(connection.get());
      }
    }
    fds.push_back({m_wake, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), kTickMs) <= 0) continue;
    if (fds.back().revents != 0) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t got = ::read(m_wake, &count, sizeof count);
    }
    bool ready = false;
    {
      std::lock_guard lock(m_mutex);
      for (size_t i = 0; i < watched.size(); ++i) {
        if (fds[i].revents != 0) ready = pump(*watched[i]) || ready;
      }
    }
    if (ready) m_readySignal.notify_all();
  }
}

void ConnectionPool::expire(PoolClock::time_point now) {
  std::vector<Connection*> ended;
  for (const auto& [sock, connection] : m_connections) {
    const Connection& c = *connection;
    if (c.state != Connection::State::Waiting) continue;
    // A stop closes idle connections at once; a request arriving gets its
    // time.
    if (now >= c.deadline || (m_finishing && !c.started)) ended.push_back(connection.get());
  }
  for (Connection* c : ended) close(*c, c->started);
}

bool ConnectionPool::pump(Connection& connection) {
  const ssize_t got = connection.evicted ? 0 : connection.stream.receive(kReceiveChunk);
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    close(connection, connection.started);
    return false;
  }
  if (got < 0) return false;
  const auto now = PoolClock::now();
  if (!connection.started) {
    connection.started = true;
    connection.requestStart = now;
    connection.requestStartTime = std::chrono::system_clock::now();
    if (connection.keptAlive) connection.deadline = now + m_limits.headerTime;
  }
  scan(connection);
  if (!whole(connection)) return false;
  connection.state = Connection::State::Ready;
  m_ready.push_back(&connection);
  return true;
}

void ConnectionPool::scan(Connection& connection) {
  RequestFraming& framing = connection.arriving;
  if (framing.headDone() || framing.broken()) return;
  framing.takeHead(connection.stream.unread().substr(framing.headBytes()));
  if (!framing.headDone() || framing.broken()) return;
  // The body, if any, is next: it gets the rest of the request time.
  connection.deadline = connection.requestStart + m_limits.arrivalLimit;
  if (framing.expectsContinue() && !whole(connection)) {
    // The client waits for this before it sends its body.
    [[maybe_unused]] const ssize_t sent =
        ::send(connection.sock, kContinue.data(), kContinue.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
}

bool ConnectionPool::whole(const Connection& connection) const {
  const RequestFraming& framing = connection.arriving;
  if (framing.broken()) return true;  // the worker answers the refusal
  if (!framing.headDone()) return false;
  // A chunked body goes only to the log upload (any other script refuses
  // it unread), and so does one larger than a form: the worker reads it
  // once the upload's session is checked.
  if (framing.chunked() || framing.contentLength() > m_limits.smallBodyMax) return true;
  return connection.stream.unread().size() >= framing.headBytes() + framing.contentLength();
}

void ConnectionPool::workLoop() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_readySignal.wait(lock, [this] { return !m_ready.empty() || m_workersEnd; });
    if (m_ready.empty()) return;
    Connection& connection = *m_ready.front();
    m_ready.pop_front();
    connection.state = Connection::State::Serving;
    lock.unlock();
    const bool keep = m_handlers.serve(connection);
    lock.lock();
    if (keep && !m_finishing) {
      waitAgain(connection);
    } else {
      close(connection, false);
    }
  }
}

void ConnectionPool::waitAgain(Connection& connection) {
  const auto now = PoolClock::now();
  connection.state = Connection::State::Waiting;
  connection.arriving = RequestFraming(m_limits);
  connection.started = false;
  connection.keptAlive = true;
  connection.idleSince = now;
  connection.deadline = now + m_keepAlive;
  connection.stream.releaseBuffer();
  if (!connection.stream.unread().empty()) {
    // The next request came with the last one.
    connection.started = true;
    connection.requestStart = now;
    connection.requestStartTime = std::chrono::system_clock::now();
    connection.deadline = now + m_limits.headerTime;
    scan(connection);
    if (whole(connection)) {
      connection.state = Connection::State::Ready;
      m_ready.push_back(&connection);
      m_readySignal.notify_one();
      return;
    }
  }
  wake();
}

void ConnectionPool::close(Connection& connection, bool logIt) {
  if (logIt && m_handlers.dropped) m_handlers.dropped(connection);
  if (connection.evicted) --m_evicting;
  const auto address = m_perAddress.find(connection.peer);
  if (address != m_perAddress.end() && --address->second == 0) m_perAddress.erase(address);
  const socket_t sock = connection.sock;
  m_connections.erase(sock);
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

}  // namespace server
