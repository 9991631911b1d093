#pragma once
// A small forwarding HTTP proxy on 127.0.0.1, to show that requests take the
// proxy route: it takes requests in absolute form ("POST http://host:port/path
// HTTP/1.1"), passes each to its origin and relays the answer back, and
// records every request line it received.
//
// It forwards only to loopback origins, one connection at a time, one request
// per connection (it answers with "Connection: close"). Every request it
// forwards carries "Via: 1.1 meridax-test-proxy", so an origin can tell which
// requests came through it.

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class ForwardProxy {
 public:
  static constexpr const char* kViaHeader = "1.1 meridax-test-proxy";

  // Listens on 127.0.0.1:`port` (0 picks a free port). `onRequest`, when
  // given, sees each request line as it arrives, on the proxy's thread.
  // Throws std::runtime_error when it cannot listen.
  explicit ForwardProxy(int port = 0, std::function<void(const std::string&)> onRequest = {});
  ~ForwardProxy();
  ForwardProxy(const ForwardProxy&) = delete;
  ForwardProxy& operator=(const ForwardProxy&) = delete;

  int port() const { return m_port; }
  // "http://127.0.0.1:PORT"
  std::string url() const;
  // "127.0.0.1:PORT", the form Windows keeps a proxy in.
  std::string hostAndPort() const;

  // Every request line received, in arrival order.
  std::vector<std::string> requestLines() const;

 private:
  void serve();
  void handle(int client);
  void record(const std::string& line);

  int m_listener = -1;
  int m_wake[2] = {-1, -1};  // a byte on it ends serve()
  int m_port = 0;
  std::function<void(const std::string&)> m_onRequest;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
  std::thread m_thread;
};

}  // namespace testing_support
