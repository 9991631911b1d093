#include "server/bounded_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/ascii.h"

namespace server {
namespace {

// Written against cpp-httplib 0.11.4 (Debian 12's libcpp-httplib-dev), and
// leaning on more than its public interface: it overrides the private
// virtual Server::process_and_close_socket to run each connection's request
// loop itself; it calls the protected Server::process_request and reads the
// protected keep_alive_max_count_, keep_alive_timeout_sec_, read_timeout_sec_
// and write_timeout_sec_; it sizes the worker pool through new_task_queue;
// and it implements every virtual of httplib::Stream. It also counts on the
// library reading the request line and headers through Stream::read before
// the pre-routing handler runs, and on a body refused there staying unread
// in the socket. A changed signature stops the build anyway; a changed
// meaning would not. So on another version, compare the library's own
// process_and_close_socket with the loop below (a limit or clean-up it gained
// is lost here), check when process_request reads the head and the body and
// calls the pre-routing handler, then run the server tests' limits and
// slow-connection cases before moving the pin.
static_assert(std::string_view(CPPHTTPLIB_VERSION) == "0.11.4",
              "bounded_http_server.cpp relies on cpp-httplib internals checked only against 0.11.4");

using Clock = std::chrono::steady_clock;

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && platform::equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

void addressOf(int (*name)(int, sockaddr*, socklen_t*), socket_t sock, std::string& ip, int& port) {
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
    inet_ntop(AF_INET6, &v6->sin6_addr, text.data(), text.size());
    port = ntohs(v6->sin6_port);
  }
  ip = text.data();
}

// The connection as httplib reads and writes it. Reads serve one request at
// a time: beginRequest() starts its clock, and the request line and headers
// are counted as they pass.
class GuardedStream : public httplib::Stream {
 public:
  GuardedStream(socket_t sock, const RequestLimits& limits, std::chrono::seconds idleRead,
                std::chrono::seconds idleWrite)
      : m_sock(sock), m_limits(limits), m_idleRead(idleRead), m_idleWrite(idleWrite) {}

  // Waits up to `keepAlive` for the first byte of a request.
  bool waitForRequest(std::chrono::seconds keepAlive) const {
    return m_next < m_end || waitFor(POLLIN, std::chrono::duration_cast<std::chrono::milliseconds>(keepAlive));
  }

  void beginRequest() {
    m_deadline = Clock::now() + m_limits.arrivalLimit;
    m_inHead = true;
    m_headBytes = 0;
    m_lines = 0;
    m_line.clear();
    m_bodyDeclared = false;
    m_bodyBytes = 0;
  }

  // The connection cannot carry another request: the head broke a limit,
  // or a declared body was never read (refused before it), so its bytes
  // still wait in the socket.
  bool spent() const { return m_failed || (m_bodyDeclared && m_bodyBytes == 0); }

  bool is_readable() const override { return m_next < m_end || waitFor(POLLIN, readWait()); }
  bool is_writable() const override {
    return waitFor(POLLOUT, std::chrono::duration_cast<std::chrono::milliseconds>(m_idleWrite));
  }

  ssize_t read(char* ptr, size_t size) override {
    if (m_failed) return -1;
    if (m_next == m_end) {
      if (!waitFor(POLLIN, readWait())) return fail();
      const ssize_t got = ::recv(m_sock, m_buffer.data(), m_buffer.size(), 0);
      if (got <= 0) return got;
      m_next = 0;
      m_end = static_cast<size_t>(got);
    }
    const size_t n = std::min(size, m_end - m_next);
    for (size_t i = 0; i < n; ++i) {
      if (!m_inHead) {
        m_bodyBytes += n - i;
        break;
      }
      if (!countHeadByte(m_buffer[m_next + i])) return fail();
    }
    std::memcpy(ptr, m_buffer.data() + m_next, n);
    m_next += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return ::send(m_sock, ptr, size, MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { addressOf(&getpeername, m_sock, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { addressOf(&getsockname, m_sock, ip, port); }
  socket_t socket() const override { return m_sock; }

 private:
  ssize_t fail() {
    m_failed = true;
    return -1;
  }

  // Waits no longer than the idle read time, nor past the request's deadline.
  std::chrono::milliseconds readWait() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now());
    return std::max(std::chrono::milliseconds(0), std::min(left, std::chrono::milliseconds(m_idleRead)));
  }

  bool waitFor(short events, std::chrono::milliseconds wait) const {
    if (wait.count() <= 0) return false;
    pollfd fd{m_sock, events, 0};
    int ready;
    do {
      ready = ::poll(&fd, 1, static_cast<int>(wait.count()));
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
  }

  bool countHeadByte(char c) {
    if (++m_headBytes > m_limits.headBytesMax) return false;
    if (c != '\n') {
      m_line += c;
      return true;
    }
    if (!m_line.empty() && m_line.back() == '\r') m_line.pop_back();
    if (m_line.empty()) {
      m_inHead = false;
      return true;
    }
    if (++m_lines > m_limits.headerLinesMax) return false;
    if (startsWithIgnoringCase(m_line, "content-length:")) {
      m_bodyDeclared = m_line.find_first_of("123456789", 15) != std::string::npos;
    } else if (startsWithIgnoringCase(m_line, "transfer-encoding:")) {
      m_bodyDeclared = true;
    }
    m_line.clear();
    return true;
  }

  socket_t m_sock;
  const RequestLimits& m_limits;
  std::chrono::seconds m_idleRead;
  std::chrono::seconds m_idleWrite;
  std::array<char, 4096> m_buffer{};
  size_t m_next = 0;
  size_t m_end = 0;
  Clock::time_point m_deadline{};
  bool m_failed = false;
  bool m_inHead = true;
  size_t m_headBytes = 0;
  size_t m_lines = 0;
  std::string m_line;
  bool m_bodyDeclared = false;
  size_t m_bodyBytes = 0;
};

}  // namespace

BoundedHttpServer::BoundedHttpServer(const RequestLimits& limits) : m_limits(limits) {
  const size_t workers = std::max<size_t>(m_limits.workers, 1);
  new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  set_payload_max_length(std::max(m_limits.smallBodyMax, m_limits.uploadBodyMax));
}

bool BoundedHttpServer::process_and_close_socket(socket_t sock) {
  GuardedStream stream(sock, m_limits, std::chrono::seconds(read_timeout_sec_),
                       std::chrono::seconds(write_timeout_sec_));
  bool ok = true;
  for (size_t left = keep_alive_max_count_; left > 0 && is_running(); --left) {
    if (!stream.waitForRequest(std::chrono::seconds(keep_alive_timeout_sec_))) break;
    stream.beginRequest();
    bool closed = false;
    ok = process_request(stream, left == 1, closed, nullptr);
    if (!ok || closed || stream.spent()) break;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace server
