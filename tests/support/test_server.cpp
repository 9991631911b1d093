/*
 * Runs an HTTP server on its own thread and sends every GET and POST through handle(), which
 * records the request, looks up the handler for its path and turns the Reply into a response. One
 * mutex guards the handlers, the recorded requests and the release flag, since the test and the
 * server's threads share them. Stalled replies wait on the condition variable until
 * releaseStalls() sets the flag.
 */
#include "tests/support/test_server.h"

#include <chrono>
#include <stdexcept>

namespace testing_support {

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    // Header names are compared without regard to case, as HTTP requires; of several matches the
    // first is returned.
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return {};
}

TestServer::TestServer() {
  const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    handle(request, response);
  };
  m_server.Get(".*", handler);
  m_server.Post(".*", handler);
  // No delayed-ACK wait on every small reply, as in the reference server.
  m_server.set_tcp_nodelay(true);
  // The system picks a free port, so servers in parallel test runs do not collide.
  m_port = m_server.bind_to_any_port("127.0.0.1");
  if (m_port <= 0) throw std::runtime_error("test server could not bind 127.0.0.1");
  m_thread = std::thread([this] { m_server.listen_after_bind(); });
  // Waits up to about one second (500 times 2 ms) for the listening thread, so that a stop() soon
  // after construction finds a running server.
  for (int i = 0; i < 500 && !m_server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

TestServer::~TestServer() {
  // The stalls must be released first: a request thread still blocked in waitForRelease() would
  // keep the listening thread from finishing, and join() would hang.
  releaseStalls();
  m_server.stop();
  if (m_thread.joinable()) m_thread.join();
}

void TestServer::on(const std::string& path, Handler handler) {
  std::lock_guard lock(m_mutex);
  m_handlers[path] = std::move(handler);
}

void TestServer::reply(const std::string& path, Reply reply) {
  on(path, [reply](const RecordedRequest&) { return reply; });
}

std::string TestServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }

std::u16string TestServer::baseUrl16() const {
  const std::string url = baseUrl();
  // Widening char by char is enough because the URL is pure ASCII.
  return std::u16string(url.begin(), url.end());
}

std::vector<RecordedRequest> TestServer::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

std::vector<std::string> TestServer::paths() const {
  std::vector<std::string> out;
  for (const auto& request : requests()) out.push_back(request.method + " " + request.path);
  return out;
}

void TestServer::clearRequests() {
  std::lock_guard lock(m_mutex);
  m_requests.clear();
}

void TestServer::releaseStalls() {
  std::lock_guard lock(m_mutex);
  // The flag is never reset, so a stall that begins after this call ends at once.
  m_stallsReleased = true;
  m_released.notify_all();
}

bool TestServer::waitForRelease() {
  std::unique_lock lock(m_mutex);
  m_released.wait(lock, [this] { return m_stallsReleased; });
  // False from a content provider tells the library to give up the connection.
  return false;
}

void TestServer::handle(const httplib::Request& request, httplib::Response& response) {
  RecordedRequest recorded;
  recorded.method = request.method;
  recorded.path = request.path;
  recorded.headers.insert(request.headers.begin(), request.headers.end());
  recorded.body = request.body;
  recorded.cookie = request.get_header_value("Cookie");
  recorded.contentType = request.get_header_value("Content-Type");
  for (const auto& [name, file] : request.files) {
    recorded.parts.push_back({file.name, file.filename, file.content});
  }

  // The handler is copied under the lock but called after it is released, so it may block or call
  // back into this server without a deadlock.
  Handler handler;
  {
    std::lock_guard lock(m_mutex);
    // Recorded before the handler runs, so a test can see the request while its reply is still
    // held back.
    m_requests.push_back(recorded);
    const auto found = m_handlers.find(request.path);
    if (found != m_handlers.end()) handler = found->second;
  }
  Reply reply;
  if (handler) {
    reply = handler(recorded);
  } else {
    reply.status = 404;
    reply.body = "not found";
  }

  // A reply goes out as the test wrote it: the library would otherwise cut
  // it to a Range the request carries, a second time for a test's own 206.
  // The request object is the library's own, not a const one.
  const_cast<httplib::Request&>(request).ranges.clear();
  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  // The modes are tested in a fixed order: stall wins over chunked, and chunked over
  // cutConnection.
  if (reply.stall) {
    const std::string body = reply.body;
    // A body of 5 bytes is announced as 1005, so the client keeps waiting for the rest.
    response.set_content_provider(body.size() + 1000, "application/octet-stream",
                                  [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                                    if (offset == 0 && !body.empty()) return sink.write(body.data(), body.size());
                                    return waitForRelease();  // then drops the connection
                                  });
    return;
  }
  if (reply.chunked) {
    const std::string body = reply.body;
    response.set_chunked_content_provider("application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
      // Each call sends at most 4096 bytes from the offset: a body of 10000 goes out as 4096, 4096
      // and 1808, then done() ends it.
      if (offset < body.size()) return sink.write(body.data() + offset, std::min<size_t>(body.size() - offset, 4096));
      sink.done();
      return true;
    });
    return;
  }
  if (!reply.cutConnection) {
    response.set_content(reply.body, "application/octet-stream");
    return;
  }
  const std::string body = reply.body;
  response.set_content_provider(body.size() + 1000, "application/octet-stream",
                                [body](size_t offset, size_t, httplib::DataSink& sink) {
                                  if (offset == 0 && !body.empty()) sink.write(body.data(), body.size());
                                  return false;  // drops the connection before the announced length
                                });
}

}  // namespace testing_support
