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

#include <sys/socket.h>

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

#include "bench/loopback_relay.h"

namespace {

using bench::LoopbackRelay;
using bench::Side;

using Clock = std::chrono::steady_clock;

constexpr size_t kHeldBytes = 256 * 1024;
constexpr size_t kMaxConnections = 64;
constexpr auto kIdleLimit = std::chrono::seconds(60);
constexpr int kTickMs = 1000;  // how often idle connections are looked for
// Rounds of reading and sending for one connection before the others get
// their turn.
constexpr int kPumpRounds = 16;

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
  Relay(uint16_t serverPort, std::optional<uint64_t> cutAt) : m_relay("cutting_relay", serverPort), m_cutAt(cutAt) {}
  ~Relay() {
    for (auto& c : m_connections) bench::closeSides(c->client, c->server);
  }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Listens and returns the port, or nothing with the reason on stderr.
  std::optional<uint16_t> open() { return m_relay.open(); }
  // Forwards until a signal ends it.
  bool run();
  const Totals& totals() const { return m_totals; }

 private:
  void acceptAll();
  enum class Pumped { Over, Waiting, Busy };
  Pumped pump(Connection& c);
  bool pull(Connection& c, Pipe& pipe, uint64_t& counted);
  bool push(Connection& c, Pipe& pipe);

  LoopbackRelay m_relay;
  std::optional<uint64_t> m_cutAt;  // until a connection was cut
  std::list<std::unique_ptr<Connection>> m_connections;
  Totals m_totals;
};

void Relay::acceptAll() {
  for (;;) {
    auto c = std::make_unique<Connection>();
    const auto accepted = m_relay.accept(c->client, c->server);
    if (accepted == LoopbackRelay::Accepted::NoneWaiting) return;
    if (accepted == LoopbackRelay::Accepted::Refused) continue;
    if (m_connections.size() >= kMaxConnections) {
      bench::closeSides(c->client, c->server);
      continue;
    }
    c->up.from = &c->client;
    c->up.to = &c->server;
    c->down.from = &c->server;
    c->down.to = &c->client;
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
    const long got = bench::receiveFrom(*pipe.from, pipe.bytes.data() + pipe.end, room);
    if (got < 0) break;
    progress = true;
    if (got == 0) {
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
    const long sent = bench::sendTo(*pipe.to, pipe.bytes.data() + pipe.begin, pipe.end - pipe.begin);
    if (sent == 0) break;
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

bool Relay::run() {
  bool busy = false;
  for (;;) {
    const auto woke = m_relay.wait(busy ? 0 : kTickMs, [this] { acceptAll(); });
    if (woke != LoopbackRelay::Woke::Events) return woke == LoopbackRelay::Woke::Stop;
    const auto now = Clock::now();
    busy = false;
    for (auto it = m_connections.begin(); it != m_connections.end();) {
      Connection& c = **it;
      const Pumped pumped = pump(c);
      busy |= pumped == Pumped::Busy;
      if (pumped == Pumped::Over || now - c.lastMove > kIdleLimit) {
        bench::closeSides(c.client, c.server);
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
