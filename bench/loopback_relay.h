#pragma once
// What the benchmarks' relays between clients on 127.0.0.1 and one server
// port on 127.0.0.1 share: an epoll set, a listener at a port the system
// chooses, SIGTERM and SIGINT taken as events (so a signal never lands in
// the middle of a send), and each client accepted with a connection of its
// own to the server, both sockets non-blocking and watched edge-triggered.

#include <sys/epoll.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace bench {

// A socket as epoll names it, with the readiness it last showed
// (edge-triggered: kept in the flags until a read or write runs into
// EAGAIN).
struct Side {
  int fd = -1;
  bool readable = false;
  bool writable = false;
};

// Closes both sockets of a connection.
void closeSides(Side& client, Side& server);

// Reads up to `most` bytes from `side` into `into`: the count; 0 at the
// sender's end, a reset included (what came before it still counts); -1
// when nothing is there now, with the side's readable flag cleared.
long receiveFrom(Side& side, char* into, size_t most);
// Writes up to `size` bytes to `side`: the count; 0 when it takes none now,
// with its writable flag cleared; -1 when it failed.
long sendTo(Side& side, const char* bytes, size_t size);

class LoopbackRelay {
 public:
  // `name` begins the relay's messages on stderr.
  LoopbackRelay(const char* name, uint16_t serverPort) : m_name(name), m_serverPort(serverPort) {}
  ~LoopbackRelay();
  LoopbackRelay(const LoopbackRelay&) = delete;
  LoopbackRelay& operator=(const LoopbackRelay&) = delete;

  // Listens and returns the port, or nothing with the reason on stderr.
  std::optional<uint16_t> open();
  // Adds `side` to the epoll set; its events come back through wait().
  bool watch(Side& side, uint32_t events);

  enum class Accepted { Pair, Refused, NoneWaiting };
  // Takes the next client waiting and connects a socket to the server for
  // it: Pair with both watched; Refused when that failed (said on stderr,
  // both closed; the next one may do); NoneWaiting when no client waits.
  // `client` and `server` must stay where they are while they are watched.
  Accepted accept(Side& client, Side& server);

  enum class Woke { Events, Stop, Failed };
  // Waits up to `timeoutMs` (-1: for ever) and notes what each watched
  // socket showed in its flags; calls `acceptAll` when clients wait. Stop
  // when a signal came.
  template <typename AcceptAll>
  Woke wait(int timeoutMs, AcceptAll acceptAll) {
    const int count = waitEvents(timeoutMs);
    if (count < 0) return Woke::Failed;
    for (int i = 0; i < count; ++i) {
      auto* side = static_cast<Side*>(m_events[i].data.ptr);
      if (side == &m_signals) return Woke::Stop;
      if (side == &m_listener) {
        acceptAll();
      } else {
        note(*side, m_events[i].events);
      }
    }
    return Woke::Events;
  }

 private:
  static constexpr int kEvents = 256;
  // epoll_wait, again after a signal's interruption; -1 when it failed.
  int waitEvents(int timeoutMs);
  static void note(Side& side, uint32_t events);

  const char* m_name;
  uint16_t m_serverPort;
  int m_epoll = -1;
  Side m_listener;
  Side m_signals;
  epoll_event m_events[kEvents];
};

}  // namespace bench
