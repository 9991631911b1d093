// A network link between clients on 127.0.0.1 and one server port on
// 127.0.0.1, for bench/link: every byte is held for half a round-trip time in
// each direction, and with a bandwidth it must first pass that direction's
// serialiser, one for all connections, which lets packets go no faster than
// the rate, as a bottleneck link would. Each connection's first bytes also
// wait one round trip after it was accepted, since on a real link the TCP
// handshake costs one before a client may send. Connections never wait for
// each other except at a serialiser.
//
//   latency_proxy SERVER_PORT RTT_MS [MBIT_PER_S]
//
// It listens on a port the system chooses and prints that port on stdout once
// it accepts. SIGTERM or SIGINT ends it: every connection is closed and what
// it forwarded is printed on stderr.

#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "bench/loopback_relay.h"

namespace {

using bench::LoopbackRelay;
using bench::Side;

using Clock = std::chrono::steady_clock;
using Nanos = std::chrono::nanoseconds;

constexpr size_t kReadBytes = 64 * 1024;
// The payload of one TCP segment on an Ethernet path: a capped link lets
// bytes go packet by packet, so a read of many packets is not held back until
// its last one could have arrived.
constexpr size_t kPacketBytes = 1448;
// Held for one direction of one connection before the proxy stops reading
// from the sender (and TCP slows it down): far above what 100 Mbit/s keeps in
// flight over 50 ms (625 KB), yet a bound.
constexpr size_t kMaxHeldBytes = size_t{32} << 20;
// Rounds of reading and sending for one connection before the others get
// their turn.
constexpr int kPumpRounds = 8;

// One direction of the link, shared by every connection.
class Serialiser {
 public:
  explicit Serialiser(double nanosPerByte) : m_nanosPerByte(nanosPerByte) {}

  // When a packet handed over at `at` has wholly left; packets leave in the
  // order they were handed over.
  Clock::time_point pass(Clock::time_point at, size_t bytes) {
    if (m_nanosPerByte == 0) return at;
    m_sent += bytes;
    // Times come from the bytes sent since the link got busy, not from a sum
    // of per-packet roundings, so a long transfer keeps the exact rate.
    if (at > m_busyUntil) {
      m_busySince = at;
      m_sent = bytes;
    }
    m_busyUntil = m_busySince + Nanos(std::llround(static_cast<double>(m_sent) * m_nanosPerByte));
    return m_busyUntil;
  }

 private:
  double m_nanosPerByte;  // 0: no cap
  Clock::time_point m_busySince{};
  Clock::time_point m_busyUntil{};
  uint64_t m_sent = 0;
};

// Bytes read in one go, let out packet by packet as their times come; without
// bytes, the sender's end of stream.
struct Held {
  std::vector<char> bytes;
  size_t sent = 0;
  // (end offset, release time) of each packet, both increasing.
  std::vector<std::pair<size_t, Clock::time_point>> packets;
  size_t released = 0;  // packets whose time has come
};

// How far behind its clock the proxy let packets out: on a busy machine the
// figures it shapes are only as good as this.
struct Lateness {
  uint64_t packets = 0;
  Nanos total{0};
  Nanos most{0};

  void add(Nanos late) {
    ++packets;
    total += late;
    most = std::max(most, late);
  }
};

// One direction of one connection.
struct Pipe {
  Side* from = nullptr;
  Side* to = nullptr;
  Serialiser* link = nullptr;
  Clock::time_point notBefore{};    // nothing counts as sent before this
  Clock::time_point lastRelease{};  // keeps the order whatever the serialiser says
  std::deque<Held> queue;
  size_t heldBytes = 0;
  bool ended = false;  // the sender's end has been read
  bool shut = false;   // and passed on
};

struct Connection {
  Side client;
  Side server;
  Pipe up;
  Pipe down;
  bool broken = false;
};

struct Totals {
  uint64_t connections = 0;
  uint64_t upBytes = 0;
  uint64_t downBytes = 0;
  Lateness lateness;
};

class Proxy {
 public:
  Proxy(uint16_t serverPort, Nanos oneWay, Nanos roundTrip, double nanosPerByte)
      : m_relay("latency_proxy", serverPort),
        m_oneWay(oneWay),
        m_roundTrip(roundTrip),
        m_upLink(nanosPerByte),
        m_downLink(nanosPerByte) {}

  ~Proxy() {
    for (auto& c : m_connections) bench::closeSides(c->client, c->server);
    if (m_timer.fd >= 0) ::close(m_timer.fd);
  }
  Proxy(const Proxy&) = delete;
  Proxy& operator=(const Proxy&) = delete;

  // Listens and returns the port, or nothing with the reason on stderr.
  std::optional<uint16_t> open();
  // Forwards until a signal ends it.
  bool run();
  const Totals& totals() const { return m_totals; }

 private:
  void acceptAll();
  bool pump(Connection& c);
  bool pull(Pipe& pipe, Clock::time_point now, uint64_t& counted);
  bool push(Pipe& pipe, Clock::time_point now, bool& broken);
  void hold(Pipe& pipe, std::vector<char> bytes, Clock::time_point now);
  std::optional<Clock::time_point> nextRelease(const Pipe& pipe) const;
  void armTimer();

  LoopbackRelay m_relay;
  Nanos m_oneWay;
  Nanos m_roundTrip;
  Serialiser m_upLink;
  Serialiser m_downLink;
  Side m_timer;
  std::list<std::unique_ptr<Connection>> m_connections;
  Totals m_totals;
};

std::optional<uint16_t> Proxy::open() {
  const auto port = m_relay.open();
  if (!port) return std::nullopt;
  m_timer.fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (m_timer.fd < 0) {
    std::perror("latency_proxy: timerfd_create");
    return std::nullopt;
  }
  if (!m_relay.watch(m_timer, EPOLLIN)) return std::nullopt;
  return port;
}

void Proxy::acceptAll() {
  for (;;) {
    auto c = std::make_unique<Connection>();
    const auto accepted = m_relay.accept(c->client, c->server);
    if (accepted == LoopbackRelay::Accepted::NoneWaiting) return;
    if (accepted == LoopbackRelay::Accepted::Refused) continue;
    const auto now = Clock::now();
    c->up.from = &c->client;
    c->up.to = &c->server;
    c->up.link = &m_upLink;
    c->up.notBefore = now + m_roundTrip;
    c->down.from = &c->server;
    c->down.to = &c->client;
    c->down.link = &m_downLink;
    ++m_totals.connections;
    m_connections.push_back(std::move(c));
  }
}

void Proxy::hold(Pipe& pipe, std::vector<char> bytes, Clock::time_point now) {
  const auto sentAt = std::max(now, pipe.notBefore);
  Held held;
  auto later = [&](Clock::time_point leftLink) {
    pipe.lastRelease = std::max(leftLink + m_oneWay, pipe.lastRelease);
    return pipe.lastRelease;
  };
  if (bytes.empty()) held.packets.emplace_back(0, later(sentAt));
  for (size_t offset = 0; offset < bytes.size();) {
    const size_t packet = std::min(kPacketBytes, bytes.size() - offset);
    offset += packet;
    held.packets.emplace_back(offset, later(pipe.link->pass(sentAt, packet)));
  }
  pipe.heldBytes += bytes.size();
  held.bytes = std::move(bytes);
  pipe.queue.push_back(std::move(held));
}

bool Proxy::pull(Pipe& pipe, Clock::time_point now, uint64_t& counted) {
  static char buffer[kReadBytes];
  bool progress = false;
  while (pipe.from->readable && !pipe.ended && pipe.heldBytes < kMaxHeldBytes) {
    const long got = bench::receiveFrom(*pipe.from, buffer, sizeof buffer);
    if (got < 0) break;
    progress = true;
    if (got == 0) {
      // A reset ends the stream as a close does: what came before it still
      // crosses the link.
      pipe.ended = true;
      hold(pipe, {}, now);
      break;
    }
    counted += static_cast<uint64_t>(got);
    hold(pipe, std::vector<char>(buffer, buffer + got), now);
  }
  return progress;
}

bool Proxy::push(Pipe& pipe, Clock::time_point now, bool& broken) {
  bool progress = false;
  while (!pipe.queue.empty()) {
    Held& held = pipe.queue.front();
    while (held.released < held.packets.size() && held.packets[held.released].second <= now) {
      m_totals.lateness.add(now - held.packets[held.released].second);
      ++held.released;
    }
    if (held.released == 0) break;
    if (held.bytes.empty()) {
      // Whatever the other end does with a half-closed socket, the proxy has
      // nothing more to say on it.
      ::shutdown(pipe.to->fd, SHUT_WR);
      pipe.shut = true;
      pipe.queue.pop_front();
      return true;
    }
    const size_t until = held.packets[held.released - 1].first;
    if (until == held.sent || !pipe.to->writable) break;
    const long sent = bench::sendTo(*pipe.to, held.bytes.data() + held.sent, until - held.sent);
    if (sent == 0) break;
    if (sent < 0) {
      broken = true;
      return true;
    }
    progress = true;
    held.sent += static_cast<size_t>(sent);
    pipe.heldBytes -= static_cast<size_t>(sent);
    if (held.sent == held.bytes.size()) pipe.queue.pop_front();
  }
  return progress;
}

// Whether a connection may still have work without any new event.
bool Proxy::pump(Connection& c) {
  for (int round = 0; round < kPumpRounds; ++round) {
    const auto now = Clock::now();
    bool progress = pull(c.up, now, m_totals.upBytes);
    progress |= pull(c.down, now, m_totals.downBytes);
    progress |= push(c.up, now, c.broken);
    progress |= push(c.down, now, c.broken);
    if (c.broken || !progress) return false;
  }
  return true;
}

std::optional<Clock::time_point> Proxy::nextRelease(const Pipe& pipe) const {
  if (pipe.queue.empty()) return std::nullopt;
  const Held& held = pipe.queue.front();
  // Bytes due to a socket that is full, or all of them let out but not yet
  // sent: the socket's EPOLLOUT is the wake-up, not the clock.
  if (held.released == held.packets.size() || (!held.bytes.empty() && !pipe.to->writable)) return std::nullopt;
  return held.packets[held.released].second;
}

void Proxy::armTimer() {
  std::optional<Clock::time_point> next;
  for (const auto& c : m_connections) {
    for (const Pipe* pipe : {&c->up, &c->down}) {
      const auto at = nextRelease(*pipe);
      if (at && (!next || *at < *next)) next = at;
    }
  }
  itimerspec spec{};
  if (next) {
    const auto nanos = std::max<int64_t>(1, next->time_since_epoch() / Nanos(1));
    spec.it_value.tv_sec = static_cast<time_t>(nanos / 1'000'000'000);
    spec.it_value.tv_nsec = static_cast<long>(nanos % 1'000'000'000);
  }
  ::timerfd_settime(m_timer.fd, TFD_TIMER_ABSTIME, &spec, nullptr);
}

bool Proxy::run() {
  bool busy = false;
  for (;;) {
    const auto woke = m_relay.wait(busy ? 0 : -1, [this] { acceptAll(); });
    if (woke != LoopbackRelay::Woke::Events) return woke == LoopbackRelay::Woke::Stop;
    if (m_timer.readable) {
      uint64_t expirations;
      [[maybe_unused]] const ssize_t ignored = ::read(m_timer.fd, &expirations, sizeof expirations);
      m_timer.readable = false;
    }
    busy = false;
    for (auto it = m_connections.begin(); it != m_connections.end();) {
      Connection& c = **it;
      busy |= pump(c);
      if (c.broken || (c.up.shut && c.down.shut)) {
        bench::closeSides(c.client, c.server);
        it = m_connections.erase(it);
      } else {
        ++it;
      }
    }
    armTimer();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: latency_proxy SERVER_PORT RTT_MS [MBIT_PER_S]\n");
    return 2;
  }
  const long port = std::strtol(argv[1], nullptr, 10);
  const double rttMs = std::strtod(argv[2], nullptr);
  const double mbit = argc > 3 ? std::strtod(argv[3], nullptr) : 0;
  if (port <= 0 || port > 65535 || !(rttMs >= 0) || !(mbit >= 0)) {
    std::fprintf(stderr, "latency_proxy: a port, a round trip of 0 ms or more, a rate of 0 (no cap) or more\n");
    return 2;
  }
  const Nanos roundTrip(std::llround(rttMs * 1e6));
  const double nanosPerByte = mbit > 0 ? 8e9 / (mbit * 1e6) : 0;
  Proxy proxy(static_cast<uint16_t>(port), roundTrip / 2, roundTrip, nanosPerByte);
  const auto listening = proxy.open();
  if (!listening) return 1;
  std::printf("%u\n", static_cast<unsigned>(*listening));
  std::fflush(stdout);
  const bool ended = proxy.run();
  const Totals& totals = proxy.totals();
  const Lateness& late = totals.lateness;
  const double meanMs = late.packets ? std::chrono::duration<double, std::milli>(late.total).count() / late.packets : 0;
  std::fprintf(stderr,
               "latency_proxy: %llu connections, %llu bytes to the server, %llu back; packets let out %.3f ms after "
               "their time on average, %.3f ms at most\n",
               static_cast<unsigned long long>(totals.connections), static_cast<unsigned long long>(totals.upBytes),
               static_cast<unsigned long long>(totals.downBytes), meanMs,
               std::chrono::duration<double, std::milli>(late.most).count());
  return ended ? 0 : 1;
}
