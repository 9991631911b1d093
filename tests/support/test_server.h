#pragma once
// A real HTTP server on 127.0.0.1 for tests: serves the replies a test chooses
// and records every request it received.

#include <httplib.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> headers;
  std::string body;
  std::string cookie;  // the Cookie header, empty when none was sent
  std::string contentType;
  struct Part {
    std::string name;
    std::string filename;
    std::string content;
  };
  std::vector<Part> parts;  // multipart/form-data parts in arrival order

  std::string header(const std::string& name) const;
};

struct Reply {
  Reply() = default;
  Reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {})
      : status(status), body(std::move(body)), headers(std::move(headers)) {}
  // Announces more bytes than the body, sends the body, then drops the
  // connection.
  static Reply cut(std::string body) {
    Reply reply(200, std::move(body));
    reply.cutConnection = true;
    return reply;
  }
  // Announces more bytes than the body, sends the body, then sends nothing
  // more until the test calls TestServer::releaseStalls(); then the
  // connection drops.
  static Reply stalled(std::string body) {
    Reply reply(200, std::move(body));
    reply.stall = true;
    return reply;
  }

  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Announce more bytes than are sent, then drop the connection.
  bool cutConnection = false;
  // Send the body in chunks, without a content length.
  bool chunked = false;
  // Send the body, then hold the connection until releaseStalls().
  bool stall = false;
};

class TestServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  TestServer();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Requests to `path` are answered by `handler`; others get 404.
  void on(const std::string& path, Handler handler);
  // A fixed reply for `path`.
  void reply(const std::string& path, Reply reply);

  int port() const { return m_port; }
  // "http://127.0.0.1:PORT/"
  std::string baseUrl() const;
  std::u16string baseUrl16() const;

  std::vector<RecordedRequest> requests() const;
  std::vector<std::string> paths() const;  // "POST /script/update.php body" style summary lines
  void clearRequests();

  // Lets every stalled reply, now and later, end its connection. The
  // destructor does it too, so no request thread outlives the server.
  void releaseStalls();

 private:
  bool waitForRelease();

  void handle(const httplib::Request& request, httplib::Response& response);

  httplib::Server m_server;
  std::thread m_thread;
  int m_port = 0;
  mutable std::mutex m_mutex;
  std::map<std::string, Handler> m_handlers;
  std::vector<RecordedRequest> m_requests;
  std::condition_variable m_released;
  bool m_stallsReleased = false;
};

}  // namespace testing_support
