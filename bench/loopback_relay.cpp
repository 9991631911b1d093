#include "bench/loopback_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace bench {
namespace {

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

void setNoDelay(int fd) {
  // A relay's writes go as soon as their bytes may; Nagle's algorithm would
  // hold a small one back behind an unacknowledged one.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

void closeSides(Side& client, Side& server) {
  for (Side* side : {&client, &server}) {
    if (side->fd >= 0) ::close(side->fd);
    side->fd = -1;
  }
}

long receiveFrom(Side& side, char* into, size_t most) {
  for (;;) {
    const ssize_t got = ::recv(side.fd, into, most, 0);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return 0;
    side.readable = false;
    return -1;
  }
}

long sendTo(Side& side, const char* bytes, size_t size) {
  for (;;) {
    const ssize_t sent = ::send(side.fd, bytes, size, MSG_NOSIGNAL);
    if (sent >= 0) return sent;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    side.writable = false;
    return 0;
  }
}

LoopbackRelay::~LoopbackRelay() {
  for (const int fd : {m_listener.fd, m_signals.fd, m_epoll}) {
    if (fd >= 0) ::close(fd);
  }
}

std::optional<uint16_t> LoopbackRelay::open() {
  m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
  m_listener.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  ::sigprocmask(SIG_BLOCK, &stop, nullptr);
  m_signals.fd = ::signalfd(-1, &stop, SFD_NONBLOCK | SFD_CLOEXEC);
  if (m_epoll < 0 || m_listener.fd < 0 || m_signals.fd < 0) {
    std::fprintf(stderr, "%s: setup: %s\n", m_name, std::strerror(errno));
    return std::nullopt;
  }
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (::bind(m_listener.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(m_listener.fd, SOMAXCONN) != 0 ||
      ::getsockname(m_listener.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::fprintf(stderr, "%s: listen: %s\n", m_name, std::strerror(errno));
    return std::nullopt;
  }
  if (!watch(m_listener, EPOLLIN) || !watch(m_signals, EPOLLIN)) return std::nullopt;
  return ntohs(address.sin_port);
}

bool LoopbackRelay::watch(Side& side, uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.ptr = &side;
  if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, side.fd, &event) == 0) return true;
  std::fprintf(stderr, "%s: epoll_ctl: %s\n", m_name, std::strerror(errno));
  return false;
}

LoopbackRelay::Accepted LoopbackRelay::accept(Side& client, Side& server) {
  for (;;) {
    client.fd = ::accept4(m_listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client.fd >= 0) break;
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) std::fprintf(stderr, "%s: accept: %s\n", m_name, std::strerror(errno));
    return Accepted::NoneWaiting;
  }
  server.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(m_serverPort);
  if (server.fd < 0 || (::connect(server.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
                        errno != EINPROGRESS)) {
    std::fprintf(stderr, "%s: connect: %s\n", m_name, std::strerror(errno));
    closeSides(client, server);
    return Accepted::Refused;
  }
  setNoDelay(client.fd);
  setNoDelay(server.fd);
  const uint32_t events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  if (!watch(client, events) || !watch(server, events)) {
    closeSides(client, server);
    return Accepted::Refused;
  }
  return Accepted::Pair;
}

int LoopbackRelay::waitEvents(int timeoutMs) {
  for (;;) {
    const int count = ::epoll_wait(m_epoll, m_events, kEvents, timeoutMs);
    if (count >= 0 || errno != EINTR) {
      if (count < 0) std::fprintf(stderr, "%s: epoll_wait: %s\n", m_name, std::strerror(errno));
      return count;
    }
  }
}

void LoopbackRelay::note(Side& side, uint32_t events) {
  // An error or hang-up shows itself to the next read or write.
  const bool failed = events & (EPOLLERR | EPOLLHUP);
  side.readable |= failed || (events & (EPOLLIN | EPOLLRDHUP));
  side.writable |= failed || (events & EPOLLOUT);
}

}  // namespace bench
