/*
 * Feeds the HTTP library from a buffer in front of the socket and keeps count of what passes.
 * receive() appends socket bytes to the buffer; read() hands them on, calling receive() itself
 * once the buffer is used up, and lets the framing object inspect the head on the way.
 * beginRequest() has to precede a request's reads, because it sets the deadline that bounds their
 * waits and resets the counters. A timed-out wait or a broken head is remembered, so later reads
 * fail too.
 */
#include "server/guarded_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/ascii.h"

namespace server {
namespace {

constexpr size_t kReadChunk = 16384;

}  // namespace

// When the call fails, or the address is neither IPv4 nor IPv6, `ip` ends up empty and `port` 0.
void socketAddress(int (*name)(int, sockaddr*, socklen_t*), socket_t sock, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ip.clear();
  port = 0;
  if (name(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    inet_ntop(AF_INET, &v4->sin_addr, text.data(), text.size());
    port = ntohs(v4->sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text.data(), text.size());
    } else {
      inet_ntop(AF_INET6, &v6->sin6_addr, text.data(), text.size());
    }
    port = ntohs(v6->sin6_port);
  }
  ip = text.data();
}

// Consumed bytes are dropped first, which shifts the rest to the front, so a view from unread()
// must not be used after this call. The buffer grows by `most` for recv to fill and is then cut
// back to what came.
ssize_t GuardedStream::receive(size_t most) {
  if (m_next == m_in.size()) {
    m_in.clear();
    m_next = 0;
  } else if (m_next > 0) {
    m_in.erase(0, m_next);
    m_next = 0;
  }
  const size_t had = m_in.size();
  m_in.resize(had + most);
  const ssize_t got = ::recv(m_sock, m_in.data() + had, most, MSG_DONTWAIT);
  m_in.resize(had + static_cast<size_t>(std::max<ssize_t>(got, 0)));
  return got;
}

void GuardedStream::releaseBuffer() {
  if (m_next < m_in.size()) return;
  // Swapping with a temporary hands the allocation over to be freed; clear() alone may keep the
  // capacity.
  std::string().swap(m_in);
  m_next = 0;
}

// Unread bytes stay in the buffer, as they belong to the request now starting. m_failed is not
// reset, so a failed stream stays spent.
void GuardedStream::beginRequest(Clock::time_point firstByte) {
  m_deadline = firstByte + m_limits.arrivalLimit;
  m_framing = RequestFraming(m_limits);
  m_bodyBytes = 0;
  m_bytesWritten = 0;
  m_replyHeadEnd = 0;
  m_replyBody = 0;
}

std::vector<std::string> GuardedStream::takeHeader(std::string_view name) {
  std::vector<std::string> values;
  // From the end of the request line to the blank line that ends the head.
  size_t lineEnd = m_in.find('\n', m_next);
  while (lineEnd != std::string::npos) {
    const size_t start = lineEnd + 1;
    const size_t end = m_in.find('\n', start);
    if (end == std::string::npos) break;
    std::string_view line(m_in.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !platform::equalsIgnoringAsciiCase(line.substr(0, colon), name)) {
      lineEnd = end;
      continue;
    }
    values.emplace_back(withoutBlanks(line.substr(colon + 1)));
    // The value was copied out before this erase, because `line` points into the buffer. lineEnd
    // stays put: the following line has moved up to `start` and is looked at next.
    m_in.erase(start, end + 1 - start);
  }
  return values;
}

bool GuardedStream::is_readable() const { return m_next < m_in.size() || waitFor(POLLIN, readWait()); }

bool GuardedStream::is_writable() const {
  return waitFor(POLLOUT, std::chrono::duration_cast<std::chrono::milliseconds>(m_idleWrite));
}

ssize_t GuardedStream::read(char* ptr, size_t size) {
  if (m_failed) return -1;
  if (m_next == m_in.size()) {
    if (!waitFor(POLLIN, readWait())) return fail();
    const ssize_t got = receive(kReadChunk);
    // The peer's close (0) or a socket error goes straight to the caller without setting m_failed.
    if (got <= 0) return got;
  }
  const size_t n = std::min(size, m_in.size() - m_next);
  const std::string_view bytes(m_in.data() + m_next, n);
  // One read may span head and body: if 100 bytes are handed over and the head ends after 80,
  // m_bodyBytes grows by 20. The check comes before the copy, so bytes that break the framing
  // never reach the caller.
  const size_t head = m_framing.headDone() ? 0 : m_framing.takeHead(bytes);
  if (m_framing.broken()) return fail();
  m_bodyBytes += n - head;
  std::memcpy(ptr, bytes.data(), n);
  m_next += n;
  return static_cast<ssize_t>(n);
}

ssize_t GuardedStream::write(const char* ptr, size_t size) {
  if (!is_writable()) return -1;
  // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE. The
  // send may be partial, so only `sent` bytes are counted.
  const ssize_t sent = ::send(m_sock, ptr, size, MSG_NOSIGNAL);
  if (sent > 0) {
    m_bytesWritten += static_cast<size_t>(sent);
    countWritten(std::string_view(ptr, static_cast<size_t>(sent)));
  }
  return sent;
}

void GuardedStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  socketAddress(&getpeername, m_sock, ip, port);
}

void GuardedStream::get_local_ip_and_port(std::string& ip, int& port) const {
  socketAddress(&getsockname, m_sock, ip, port);
}

void GuardedStream::countWritten(std::string_view data) {
  static constexpr std::string_view kHeadEnd = "\r\n\r\n";
  for (size_t i = 0; i < data.size(); ++i) {
    if (m_replyHeadEnd == kHeadEnd.size()) {
      m_replyBody += data.size() - i;
      return;
    }
    // The match carries over between calls, so a blank line split across two writes is still
    // found. On a mismatch a "\r" counts as a new first byte: "\r\n\r\r\n\r\n" goes 1, 2, 3, 1, 2,
    // 3, 4.
    m_replyHeadEnd = data[i] == kHeadEnd[m_replyHeadEnd] ? m_replyHeadEnd + 1 : (data[i] == '\r' ? 1 : 0);
  }
}

std::chrono::milliseconds GuardedStream::readWait() const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now());
  // With 3 s left and an idle limit of 5 s this gives 3000 ms; past the deadline it gives 0, which
  // waitFor() refuses without polling.
  return std::max(std::chrono::milliseconds(0), std::min(left, std::chrono::milliseconds(m_idleRead)));
}

bool GuardedStream::waitFor(short events, std::chrono::milliseconds wait) const {
  if (wait.count() <= 0) return false;
  pollfd fd{m_sock, events, 0};
  int ready;
  do {
    ready = ::poll(&fd, 1, static_cast<int>(wait.count()));
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

}  // namespace server
