#include "tests/proxy/forward_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace testing_support {
namespace {

// Bounds, so that no client or origin can hold the proxy forever or make it
// take all memory.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr size_t kMaxBodyBytes = 256u * 1024 * 1024;
constexpr int kSocketTimeoutSeconds = 10;

class Socket {
 public:
  explicit Socket(int fd = -1) : m_fd(fd) {}
  ~Socket() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

void setTimeouts(int fd) {
  timeval timeout{kSocketTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// Appends what arrives to `buffer`; false on end of stream, error or timeout.
bool receiveSome(int fd, std::string& buffer) {
  char chunk[16 * 1024];
  while (true) {
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(got));
    return true;
  }
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

void answer(int client, int status, std::string_view reason) {
  const std::string body = std::string(reason) + "\n";
  sendAll(client, "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                      "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body);
}

struct Target {
  int port = 80;
  std::string path;
};

// "http://127.0.0.1:8731/script/update.php" into port and path. Only loopback
// origins are accepted: the proxy must never reach past this machine.
std::optional<Target> parseTarget(std::string_view uri) {
  constexpr std::string_view kScheme = "http://";
  if (uri.size() < kScheme.size() || !equalsNoCase(uri.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  uri.remove_prefix(kScheme.size());
  const size_t slash = uri.find('/');
  const std::string_view authority = uri.substr(0, slash);
  Target target;
  target.path = slash == std::string_view::npos ? "/" : std::string(uri.substr(slash));
  const size_t colon = authority.rfind(':');
  const std::string_view host = authority.substr(0, colon);
  if (host != "127.0.0.1" && !equalsNoCase(host, "localhost")) return std::nullopt;
  if (colon != std::string_view::npos) {
    const std::string_view digits = authority.substr(colon + 1);
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    int port = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      port = port * 10 + (c - '0');
    }
    if (port == 0 || port > 65535) return std::nullopt;
    target.port = port;
  }
  return target;
}

int connectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  setTimeouts(fd);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

ForwardProxy::ForwardProxy(int port, std::function<void(const std::string&)> onRequest)
    : m_onRequest(std::move(onRequest)) {
  m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listener < 0) throw std::runtime_error("forward proxy: no socket");
  const int reuse = 1;
  ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 16) != 0 ||
      ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(m_wake, O_CLOEXEC) != 0) {
    ::close(m_listener);
    throw std::runtime_error("forward proxy: cannot listen on 127.0.0.1");
  }
  m_port = ntohs(address.sin_port);
  m_thread = std::thread([this] { serve(); });
}

ForwardProxy::~ForwardProxy() {
  const char stop = 1;
  while (::write(m_wake[1], &stop, 1) < 0 && errno == EINTR) {
  }
  if (m_thread.joinable()) m_thread.join();
  ::close(m_wake[0]);
  ::close(m_wake[1]);
  ::close(m_listener);
}

std::string ForwardProxy::url() const { return "http://" + hostAndPort(); }

std::string ForwardProxy::hostAndPort() const { return "127.0.0.1:" + std::to_string(m_port); }

std::vector<std::string> ForwardProxy::requestLines() const {
  std::lock_guard lock(m_mutex);
  return m_lines;
}

void ForwardProxy::record(const std::string& line) {
  {
    std::lock_guard lock(m_mutex);
    m_lines.push_back(line);
  }
  if (m_onRequest) m_onRequest(line);
}

void ForwardProxy::serve() {
  // Runs until the destructor writes to the wake pipe.
  while (true) {
    pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const Socket client(::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (client.get() < 0) continue;
    setTimeouts(client.get());
    handle(client.get());
  }
}

void ForwardProxy::handle(int client) {
  std::string buffer;
  size_t headerEnd = std::string::npos;
  while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (buffer.size() > kMaxHeaderBytes) return answer(client, 431, "Request Header Fields Too Large");
    if (!receiveSome(client, buffer)) return;
  }

  const std::string_view head = std::string_view(buffer).substr(0, headerEnd);
  const size_t lineEnd = head.find("\r\n");
  const std::string requestLine(head.substr(0, lineEnd));
  record(requestLine);

  const size_t firstSpace = requestLine.find(' ');
  const size_t secondSpace = requestLine.find(' ', firstSpace == std::string::npos ? 0 : firstSpace + 1);
  if (firstSpace == std::string::npos || secondSpace == std::string::npos) {
    return answer(client, 400, "Bad Request");
  }
  const std::string method = requestLine.substr(0, firstSpace);
  const auto target = parseTarget(std::string_view(requestLine).substr(firstSpace + 1, secondSpace - firstSpace - 1));
  if (!target) return answer(client, 502, "Bad Gateway: only http://127.0.0.1 origins");

  // Headers for the origin: hop-by-hop ones are this proxy's business.
  std::string forwarded = method + " " + target->path + " HTTP/1.1\r\n";
  size_t bodyLength = 0;
  bool expectContinue = false;
  std::string_view rest = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);
  while (!rest.empty()) {
    const size_t end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return answer(client, 400, "Bad Request");
    const std::string_view name = trim(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    if (equalsNoCase(name, "Transfer-Encoding")) return answer(client, 501, "Not Implemented");
    if (equalsNoCase(name, "Content-Length")) {
      if (value.empty() || value.size() > 12) return answer(client, 400, "Bad Request");
      for (const char c : value) {
        if (c < '0' || c > '9') return answer(client, 400, "Bad Request");
        bodyLength = bodyLength * 10 + static_cast<size_t>(c - '0');
      }
      if (bodyLength > kMaxBodyBytes) return answer(client, 413, "Content Too Large");
    }
    if (equalsNoCase(name, "Expect")) {
      expectContinue = equalsNoCase(value, "100-continue");
      continue;
    }
    if (equalsNoCase(name, "Connection") || equalsNoCase(name, "Proxy-Connection") ||
        equalsNoCase(name, "Keep-Alive") || equalsNoCase(name, "Proxy-Authorization")) {
      continue;
    }
    forwarded.append(line).append("\r\n");
  }
  forwarded.append("Via: ").append(kViaHeader).append("\r\nConnection: close\r\n\r\n");

  if (expectContinue && !sendAll(client, "HTTP/1.1 100 Continue\r\n\r\n")) return;
  std::string body = buffer.substr(headerEnd + 4);
  while (body.size() < bodyLength) {
    if (!receiveSome(client, body)) return;
  }
  body.resize(bodyLength);

  const Socket origin(connectLoopback(target->port));
  if (origin.get() < 0) return answer(client, 502, "Bad Gateway: origin unreachable");
  if (!sendAll(origin.get(), forwarded) || !sendAll(origin.get(), body)) {
    return answer(client, 502, "Bad Gateway: origin did not take the request");
  }
  // The origin closes after its answer (Connection: close), and so does the
  // proxy, so the answer is relayed as it comes, framing and all.
  std::string chunk;
  while (receiveSome(origin.get(), chunk)) {
    if (!sendAll(client, chunk)) return;
    chunk.clear();
  }
}

}  // namespace testing_support
