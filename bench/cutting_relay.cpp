// A relay between clients on 127.0.0.1 and one server port on 127.0.0.1, for
// bench/cut: it forwards both ways as they come, counts the bytes the server
// sent, and can cut a download part way as a dropped link does: the first
// connection whose bytes from the server reach CUT_AT gets exactly that many,
// then both its sides are closed. Later connections pass untouched.
//
//   cutting_relay SERVER_PORT [CUT_AT]
//
// It listens on a port the system chooses and prints that port on stdout once
// it accepts. Everything is bounded: at most 64 connections at once (more
// are closed at accept), 256 KiB held a direction (the sender waits beyond
// it), and a connection that moves no byte for 60 s is closed. SIGTERM or
// SIGINT ends it: every connection is closed and what it forwarded is
// printed on stderr, one line:
//
//   cutting_relay: C connections, U bytes to the server, D bytes from it, cut at X
//
// ("no cut" in place of "cut at X" when none was cut).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kHeldBytes = 256 * 1024;
constexpr size_t kMaxConnections = 64;
constexpr auto kIdleLimit = std::chrono::seconds(60);
constexpr int kTickMs = 1000;  // how often idle connections are looked for
// Rounds of reading and sending for one connection before the others get
// their turn.
constexpr int kPumpRounds = 16;

// A socket as epoll names it, with the readiness it last showed
// (edge-triggered: kept until a read or write runs into EAGAIN).
struct Side {
  int fd = -1;
  bool readable = false;
  bool writable = false;
};

// One direction of one connection: bytes read from `from` and not yet
// written to `to`.
struct Pipe {
  Side* from = nullptr;
  Side* to = nullptr;
  std::vector<char> bytes = std::vector<char>(kHeldBytes);
  size_t begin = 0;
  size_t end = 0;
  bool ended = false;  // the sender's end has been read
  bool shut = false;   // and passed on
};

struct Connection {
  Side client;
  Side server;
  Pipe up;
  Pipe down;
  uint64_t fromServer = 0;
  bool cutting = false;  // closes once what it holds reached the client
  bool broken = false;
  Clock::time_point lastMove = Clock::now();
};

struct Totals {
  uint64_t connections = 0;
  uint64_t toServer = 0;
  uint64_t fromServer = 0;
  std::optional<uint64_t> cutAt;
};

class Relay {
 public:
  Relay(uint16_t serverPort, std::optional<uint64_t> cutAt) : m_serverPort(serverPort), m_cutAt(cutAt) {}
  ~Relay() {
    for (auto& c : m_connections) closeConnection(*c);
    for (const int fd : {m_listener.fd, m_signals.fd, m_epoll}) {
      if (fd >= 0) ::close(fd);
    }
  }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Listens and returns the port, or nothing with the reason on stderr.
  std::optional<uint16_t> open();
  // Forwards until a signal ends it.
  bool run();
  const Totals& totals() const { return m_totals; }

 private:
  bool watch(Side& side, uint32_t events);
  void acceptAll();
  enum class Pumped { Over, Waiting, Busy };
  Pumped pump(Connection& c);
  bool pull(Connection& c, Pipe& pipe, uint64_t& counted);
  bool push(Connection& c, Pipe& pipe);
  void closeConnection(Connection& c);

  uint16_t m_serverPort;
  std::optional<uint64_t> m_cutAt;  // until a connection was cut
  int m_epoll = -1;
  Side m_listener;
  Side m_signals;
  std::list<std::unique_ptr<Connection>> m_connections;
  Totals m_totals;
};

std::optional<uint16_t> Relay::open() {
  m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
  m_listener.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // Taken as events, so a signal never lands in the middle of a send.
  ::sigprocmask(SIG_BLOCK, &stop, nullptr);
  m_signals.fd = ::signalfd(-1, &stop, SFD_NONBLOCK | SFD_CLOEXEC);
  if (m_epoll < 0 || m_listener.fd < 0 || m_signals.fd < 0) {
    std::perror("cutting_relay: setup");
    return std::nullopt;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(m_listener.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(m_listener.fd, SOMAXCONN) != 0 ||
      ::getsockname(m_listener.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("cutting_relay: listen");
    return std::nullopt;
  }
  if (!watch(m_listener, EPOLLIN) || !watch(m_signals, EPOLLIN)) return std::nullopt;
  return ntohs(address.sin_port);
}

bool Relay::watch(Side& side, uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.ptr = &side;
  if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, side.fd, &event) == 0) return true;
  std::perror("cutting_relay: epoll_ctl");
  return false;
}

void Relay::acceptAll() {
  for (;;) {
    const int client = ::accept4(m_listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) std::perror("cutting_relay: accept");
      return;
    }
    if (m_connections.size() >= kMaxConnections) {
      ::close(client);
      continue;
    }
    auto c = std::make_unique<Connection>();
    c->client.fd = client;
    c->server.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(m_serverPort);
    if (c->server.fd < 0 || (::connect(c->server.fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 &&
                             errno != EINPROGRESS)) {
      std::perror("cutting_relay: connect");
      closeConnection(*c);
      continue;
    }
    const int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(c->server.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    c->up.from = &c->client;
    c->up.to = &c->server;
    c->down.from = &c->server;
    c->down.to = &c->client;
    const uint32_t events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    if (!watch(c->client, events) || !watch(c->server, events)) {
      closeConnection(*c);
      continue;
    }
    ++m_totals.connections;
    m_connections.push_back(std::move(c));
  }
}

bool Relay::pull(Connection& c, Pipe& pipe, uint64_t& counted) {
  bool progress = false;
  const bool downward = &pipe == &c.down;
  while (pipe.from->readable && !pipe.ended && !c.cutting) {
    if (pipe.begin == pipe.end) pipe.begin = pipe.end = 0;
    size_t room = pipe.bytes.size() - pipe.end;
    // Not a byte past the cut, so the client gets exactly that many.
    if (downward && m_cutAt) room = static_cast<size_t>(std::min<uint64_t>(room, *m_cutAt - c.fromServer));
    if (room == 0) break;
    const ssize_t got = ::recv(pipe.from->fd, pipe.bytes.data() + pipe.end, room, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pipe.from->readable = false;
      break;
    }
    progress = true;
    if (got <= 0) {
      pipe.ended = true;
      break;
    }
    pipe.end += static_cast<size_t>(got);
    counted += static_cast<uint64_t>(got);
    if (!downward) continue;
    c.fromServer += static_cast<uint64_t>(got);
    if (m_cutAt && c.fromServer == *m_cutAt) {
      c.cutting = true;
      m_totals.cutAt = m_cutAt;
      m_cutAt.reset();
    }
  }
  return progress;
}

bool Relay::push(Connection& c, Pipe& pipe) {
  bool progress = false;
  while (pipe.begin < pipe.end && pipe.to->writable) {
    const ssize_t sent = ::send(pipe.to->fd, pipe.bytes.data() + pipe.begin, pipe.end - pipe.begin, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pipe.to->writable = false;
      break;
    }
    if (sent < 0) {
      c.broken = true;
      return true;
    }
    progress = true;
    pipe.begin += static_cast<size_t>(sent);
  }
  if (pipe.ended && !pipe.shut && pipe.begin == pipe.end) {
    ::shutdown(pipe.to->fd, SHUT_WR);
    pipe.shut = true;
    progress = true;
  }
  return progress;
}

Relay::Pumped Relay::pump(Connection& c) {
  for (int round = 0; round < kPumpRounds; ++round) {
    bool progress = pull(c, c.up, m_totals.toServer);
    progress |= pull(c, c.down, m_totals.fromServer);
    progress |= push(c, c.up);
    progress |= push(c, c.down);
    if (progress) c.lastMove = Clock::now();
    if (c.broken || (c.up.shut && c.down.shut)) return Pumped::Over;
    if (c.cutting && c.down.begin == c.down.end) return Pumped::Over;
    if (!progress) return Pumped::Waiting;
  }
  return Pumped::Busy;
}

void Relay::closeConnection(Connection& c) {
  for (Side* side : {&c.client, &c.server}) {
    if (side->fd >= 0) ::close(side->fd);
    side->fd = -1;
  }
}

bool Relay::run() {
  epoll_event events[128];
  bool busy = false;
  for (;;) {
    const int count = ::epoll_wait(m_epoll, events, 128, busy ? 0 : kTickMs);
    if (count < 0) {
      if (errno == EINTR) continue;
      std::perror("cutting_relay: epoll_wait");
      return false;
    }
    for (int i = 0; i < count; ++i) {
      auto* side = static_cast<Side*>(events[i].data.ptr);
      if (side == &m_signals) return true;
      if (side == &m_listener) {
        acceptAll();
        continue;
      }
      // An error or hang-up shows itself to the next read or write.
      const bool failed = events[i].events & (EPOLLERR | EPOLLHUP);
      side->readable |= failed || (events[i].events & (EPOLLIN | EPOLLRDHUP));
      side->writable |= failed || (events[i].events & EPOLLOUT);
    }
    const auto now = Clock::now();
    busy = false;
    for (auto it = m_connections.begin(); it != m_connections.end();) {
      Connection& c = **it;
      const Pumped pumped = pump(c);
      busy |= pumped == Pumped::Busy;
      if (pumped == Pumped::Over || now - c.lastMove > kIdleLimit) {
        closeConnection(c);
        it = m_connections.erase(it);
      } else {
        ++it;
      }
    }
  }
}

bool readNumber(const char* text, uint64_t most, uint64_t& number) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value > most) return false;
  number = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t port = 0;
  uint64_t cut = 0;
  if (argc < 2 || argc > 3 || !readNumber(argv[1], 65535, port) || port == 0 ||
      (argc == 3 && (!readNumber(argv[2], UINT64_MAX, cut) || cut == 0))) {
    std::fprintf(stderr, "usage: cutting_relay SERVER_PORT [CUT_AT]  (a port, a cut of 1 byte or more)\n");
    return 2;
  }
  Relay relay(static_cast<uint16_t>(port), argc == 3 ? std::optional<uint64_t>(cut) : std::nullopt);
  const auto listening = relay.open();
  if (!listening) return 1;
  std::printf("%u\n", static_cast<unsigned>(*listening));
  std::fflush(stdout);
  const bool ended = relay.run();
  const Totals& totals = relay.totals();
  const std::string cutText = totals.cutAt ? "cut at " + std::to_string(*totals.cutAt) : std::string("no cut");
  std::fprintf(stderr, "cutting_relay: %llu connections, %llu bytes to the server, %llu bytes from it, %s\n",
               static_cast<unsigned long long>(totals.connections), static_cast<unsigned long long>(totals.toServer),
               static_cast<unsigned long long>(totals.fromServer), cutText.c_str());
  return ended ? 0 : 1;
}
