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
#include <charconv>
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

  // Waits up to `keepAlive` for the first byte of a request; gives up early
  // once `stop` is set, so an idle connection does not hold up a drain.
  bool waitForRequest(std::chrono::seconds keepAlive, const std::atomic<bool>& stop) const {
    if (m_next < m_end) return true;
    const auto end = Clock::now() + keepAlive;
    while (!stop) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) return false;
      if (waitFor(POLLIN, std::min(left, std::chrono::milliseconds(200)))) return true;
    }
    return false;
  }

  void beginRequest() {
    m_deadline = Clock::now() + m_limits.arrivalLimit;
    m_inHead = true;
    m_headBytes = 0;
    m_lines = 0;
    m_line.clear();
    m_bodyDeclared = false;
    m_bodyBytes = 0;
    m_requestLine.clear();
    m_bytesWritten = 0;
    m_replyHeadEnd = 0;
    m_replyBody = 0;
  }

  size_t headBytes() const { return m_headBytes; }
  size_t bytesWritten() const { return m_bytesWritten; }
  // Bytes of the reply's body that went out (after the blank line that ends
  // its head).
  size_t bodyBytesWritten() const { return m_replyBody; }
  // The request line as it arrived (possibly cut short), for the log of a
  // request that never got a reply.
  const std::string& requestLine() const { return m_requestLine; }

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
    const ssize_t sent = ::send(m_sock, ptr, size, MSG_NOSIGNAL);
    if (sent > 0) {
      m_bytesWritten += static_cast<size_t>(sent);
      countWritten(std::string_view(ptr, static_cast<size_t>(sent)));
    }
    return sent;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { addressOf(&getpeername, m_sock, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { addressOf(&getsockname, m_sock, ip, port); }
  socket_t socket() const override { return m_sock; }

 private:
  ssize_t fail() {
    m_failed = true;
    return -1;
  }

  void countWritten(std::string_view data) {
    static constexpr std::string_view kHeadEnd = "\r\n\r\n";
    for (size_t i = 0; i < data.size(); ++i) {
      if (m_replyHeadEnd == kHeadEnd.size()) {
        m_replyBody += data.size() - i;
        return;
      }
      m_replyHeadEnd = data[i] == kHeadEnd[m_replyHeadEnd] ? m_replyHeadEnd + 1 : (data[i] == '\r' ? 1 : 0);
    }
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
      if (m_lines == 0 && m_requestLine.size() < 1024) m_requestLine += c;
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
  std::string m_requestLine;
  size_t m_bytesWritten = 0;
  size_t m_replyHeadEnd = 0;  // bytes of "\r\n\r\n" matched; 4: the head is out
  size_t m_replyBody = 0;
};

// Method and path of a request line ("POST /script/get.php HTTP/1.1"),
// without the query.
void fromRequestLine(std::string_view line, RequestRecord& record) {
  const size_t method = line.find(' ');
  record.method = std::string(line.substr(0, method));
  if (method == std::string_view::npos) return;
  std::string_view target = line.substr(method + 1);
  target = target.substr(0, target.find(' '));
  record.path = std::string(target.substr(0, target.find('?')));
}

}  // namespace

BoundedHttpServer::BoundedHttpServer(const RequestLimits& limits) : m_limits(limits) {
  const size_t workers = std::max<size_t>(m_limits.workers, 1);
  new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  set_payload_max_length(std::max(m_limits.smallBodyMax, m_limits.uploadBodyMax));
  // The library's default also sets SO_REUSEPORT, with which a second server
  // on a port in use starts without error and takes a share of its
  // connections. SO_REUSEADDR alone still allows a restart while old
  // connections linger in TIME_WAIT. The socket is kept for stopAccepting().
  set_socket_options([this](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    m_listenSocket = sock;
  });
  // Called once the reply went out (or failed to): what the log line needs
  // of the parsed request and the reply.
  set_logger([](const httplib::Request& request, const httplib::Response& response) {
    RequestRecord* record = currentRequest();
    if (!record) return;
    record->method = request.method;
    record->path = request.path;
    record->status = response.status;
    // Set by the library for every reply it sends with a length; a reply
    // that went out shorter was cut.
    const std::string length = response.get_header_value("Content-Length");
    size_t announced = response.body.size();
    std::from_chars(length.data(), length.data() + length.size(), announced);
    record->bodyLength = request.method == "HEAD" ? 0 : announced;
  });
}

void BoundedHttpServer::stopNow() {
  m_idleEnds = true;
  stop();
}

void BoundedHttpServer::stopAccepting() {
  m_idleEnds = true;
  if (m_draining.exchange(true)) return;
  // Wakes the accept loop, which then ends and closes the socket itself.
  const socket_t sock = m_listenSocket;
  if (sock != INVALID_SOCKET) ::shutdown(sock, SHUT_RDWR);
}

void BoundedHttpServer::closeConnections() {
  std::lock_guard lock(m_connectionsMutex);
  for (const socket_t sock : m_connections) ::shutdown(sock, SHUT_RDWR);
}

bool BoundedHttpServer::process_and_close_socket(socket_t sock) {
  {
    std::lock_guard lock(m_connectionsMutex);
    m_connections.insert(sock);
  }
  GuardedStream stream(sock, m_limits, std::chrono::seconds(read_timeout_sec_),
                       std::chrono::seconds(write_timeout_sec_));
  bool ok = true;
  for (size_t left = keep_alive_max_count_; left > 0 && is_running(); --left) {
    if (!stream.waitForRequest(std::chrono::seconds(keep_alive_timeout_sec_), m_idleEnds)) break;
    stream.beginRequest();
    RequestRecord record;
    record.started = std::chrono::system_clock::now();
    const auto began = Clock::now();
    int port = 0;
    stream.get_remote_ip_and_port(record.address, port);
    setCurrentRequest(&record);
    bool closed = false;
    // A draining server answers this request and closes the connection.
    ok = process_request(stream, left == 1 || m_draining, closed, nullptr);
    setCurrentRequest(nullptr);
    if (m_sink && stream.headBytes() > 0) {
      if (record.path.empty()) fromRequestLine(stream.requestLine(), record);
      record.bytesSent = stream.bytesWritten();
      record.bodySent = stream.bodyBytesWritten();
      record.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
      // A stop cuts a reply without the library calling it a failure.
      record.aborted = !ok || record.status == 0 || record.bodySent < record.bodyLength;
      m_sink(record);
    }
    if (!ok || closed || stream.spent() || m_draining) break;
  }
  {
    std::lock_guard lock(m_connectionsMutex);
    m_connections.erase(sock);
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace server
