#pragma once
// A connection as cpp-httplib reads and writes it. Bytes that arrived before
// a worker took the connection (connection_pool.h reads a request's head and
// small body ahead) are read first; reads serve one request at a time:
// beginRequest() starts its clock, and its head is checked as it passes
// (request_framing.h).

#include <httplib.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "server/request_framing.h"
#include "server/request_limits.h"

namespace server {

class GuardedStream : public httplib::Stream {
 public:
  using Clock = std::chrono::steady_clock;

  GuardedStream(socket_t sock, const RequestLimits& limits, std::chrono::seconds idleRead,
                std::chrono::seconds idleWrite)
      : m_sock(sock), m_limits(limits), m_idleRead(idleRead), m_idleWrite(idleWrite), m_framing(limits) {}

  // Takes what the socket holds now, up to `most` bytes, without waiting:
  // the count taken, 0 at the connection's end, -1 with errno set when
  // nothing is there (EAGAIN) or the socket failed.
  ssize_t receive(size_t most);
  // Gives the buffer's memory back when every byte of it was read, for a
  // connection that goes idle.
  void releaseBuffer();
  // The bytes taken from the socket that no read has consumed yet.
  std::string_view unread() const { return std::string_view(m_in).substr(m_next); }

  // A request whose first byte came at `firstByte`: it must be in whole
  // within the arrival limit from then.
  void beginRequest(Clock::time_point firstByte);

  // Takes every line of the header `name` out of the head waiting to be
  // read, which is whole in the buffer when a worker serves it
  // (connection_pool.h), and returns their values in order: the library
  // then reads the head without them.
  std::vector<std::string> takeHeader(std::string_view name);

  size_t headBytes() const { return m_framing.headBytes(); }
  const std::string& requestLine() const { return m_framing.requestLine(); }
  size_t bytesWritten() const { return m_bytesWritten; }
  // Bytes of the reply's body that went out (after the blank line that ends
  // its head).
  size_t bodyBytesWritten() const { return m_replyBody; }

  // The connection cannot carry another request: the head broke a limit,
  // or a declared body was never read (refused before it), so its bytes
  // still wait.
  bool spent() const { return m_failed || (m_framing.declaresBody() && m_bodyBytes == 0); }

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return m_sock; }

 private:
  ssize_t fail() {
    m_failed = true;
    return -1;
  }
  void countWritten(std::string_view data);
  // Waits no longer than the idle read time, nor past the request's deadline.
  std::chrono::milliseconds readWait() const;
  bool waitFor(short events, std::chrono::milliseconds wait) const;

  socket_t m_sock;
  const RequestLimits& m_limits;
  std::chrono::seconds m_idleRead;
  std::chrono::seconds m_idleWrite;
  std::string m_in;  // from the socket; m_in[m_next..] not read yet
  size_t m_next = 0;
  Clock::time_point m_deadline{};
  bool m_failed = false;
  RequestFraming m_framing;
  size_t m_bodyBytes = 0;
  size_t m_bytesWritten = 0;
  size_t m_replyHeadEnd = 0;  // bytes of "\r\n\r\n" matched; 4: the head is out
  size_t m_replyBody = 0;
};

// The address and port of a socket's peer (`getpeername`) or its own end
// (`getsockname`), IPv4-mapped IPv6 addresses written as IPv4.
void socketAddress(int (*name)(int, sockaddr*, socklen_t*), socket_t sock, std::string& ip, int& port);

}  // namespace server
