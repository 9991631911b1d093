#include "server/bounded_http_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "server/client_address.h"

namespace server {
namespace {

// Written against cpp-httplib 0.11.4 (Debian 12's libcpp-httplib-dev), and
// leaning on more than its public interface: it replaces the worker pool
// through new_task_queue with a queue that runs each task on the accept
// thread at once, counting on the accept loop's task being only a call of
// the private virtual Server::process_and_close_socket, which it overrides
// to hand the socket to its own pool (the library's own request loop is not
// used); it calls the protected Server::process_request and reads the
// protected keep_alive_max_count_, keep_alive_timeout_sec_, read_timeout_sec_
// and write_timeout_sec_; and it implements every virtual of
// httplib::Stream. It counts on process_request acting on a Range header
// only through what it parses into Request::ranges before it calls its
// setup_request, which is where serve() hands the header back. It also
// counts on the library reading the request line and headers through
// Stream::read before the pre-routing handler runs, and on a body refused
// there staying unread in the socket. A changed signature stops the build
// anyway; a changed meaning would not. So on another version, compare the
// library's listen_internal (what its accept loop enqueues, what it does
// after the loop) and its own process_and_close_socket with
// connection_pool.cpp and serve() below (a limit or clean-up it gained is
// lost here), check when process_request reads the head and the body, acts
// on a Range and calls setup_request and the pre-routing handler, then run
// the server tests' limits, ranges and slow-connection cases before moving
// the pin.
static_assert(std::string_view(CPPHTTPLIB_VERSION) == "0.11.4",
              "bounded_http_server.cpp relies on cpp-httplib internals checked only against 0.11.4");

using Clock = std::chrono::steady_clock;

// The accept loop's task queue. It runs each accepted socket's task at
// once, on the accept thread: the task is process_and_close_socket, which
// only hands the socket to the pool. The loop's end finishes the pool.
class AdmittingQueue : public httplib::TaskQueue {
 public:
  explicit AdmittingQueue(ConnectionPool& pool) : m_pool(pool) {}
  void enqueue(std::function<void()> task) override { task(); }
  void shutdown() override { m_pool.finish(); }

 private:
  ConnectionPool& m_pool;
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

BoundedHttpServer::BoundedHttpServer(const RequestLimits& limits)
    : m_limits(limits),
      m_pool(m_limits, {[this](Connection& connection) { return serve(connection); },
                        [this](const Connection& connection) { logDropped(connection); },
                        [this](const std::string& peer, size_t sent) { logRefused(peer, sent); }}) {
  new_task_queue = [this] {
    // The library listens with a backlog of 5: a burst of connections
    // beyond it has its SYNs dropped and retried a second later, an honest
    // one among them too. Listening again only changes the backlog.
    ::listen(m_listenSocket, SOMAXCONN);
    m_pool.open(std::chrono::seconds(keep_alive_timeout_sec_), std::chrono::seconds(read_timeout_sec_),
                std::chrono::seconds(write_timeout_sec_));
    return new AdmittingQueue(m_pool);
  };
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
  set_logger([this](const httplib::Request& request, const httplib::Response& response) {
    RequestRecord* record = currentRequest();
    if (!record) return;
    record->address = clientAddress(record->address, request, m_limits.trustedProxies);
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

void BoundedHttpServer::stopAccepting() {
  if (m_draining.exchange(true)) return;
  // Wakes the accept loop, which then ends and closes the socket itself.
  const socket_t sock = m_listenSocket;
  if (sock != INVALID_SOCKET) ::shutdown(sock, SHUT_RDWR);
}

bool BoundedHttpServer::process_and_close_socket(socket_t sock) {
  m_pool.admit(sock);
  return true;
}

bool BoundedHttpServer::serve(Connection& connection) {
  GuardedStream& stream = connection.stream;
  stream.beginRequest(connection.requestStart);
  RequestRecord record;
  record.started = connection.requestStartTime;
  record.address = connection.peer;
  setCurrentRequest(&record);
  bool closed = false;
  // A draining server answers this request and closes the connection.
  const bool last = ++connection.requestsServed >= keep_alive_max_count_ || m_draining;
  // The library answers a Range it cannot read with 416 before any handler
  // runs, and cuts every reply to one it can read by itself, the fetch's
  // marker and generated replies included. So it never sees one: the
  // header goes around it, back into the request once the library has
  // read the head, for the replies that serve ranges themselves
  // (file_reply.h).
  const std::vector<std::string> ranges = stream.takeHeader("Range");
  const bool ok = process_request(stream, last, closed, [&ranges](httplib::Request& request) {
    for (const std::string& range : ranges) request.headers.emplace("Range", range);
  });
  setCurrentRequest(nullptr);
  if (m_sink && stream.headBytes() > 0) {
    if (record.path.empty()) fromRequestLine(stream.requestLine(), record);
    record.bytesSent = stream.bytesWritten();
    record.bodySent = stream.bodyBytesWritten();
    record.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - connection.requestStart);
    // A stop cuts a reply without the library calling it a failure.
    record.aborted = !ok || record.status == 0 || record.bodySent < record.bodyLength;
    m_sink(record);
  }
  return ok && !closed && !stream.spent() && !last && !m_draining;
}

void BoundedHttpServer::logDropped(const Connection& connection) {
  if (!m_sink) return;
  RequestRecord record;
  record.started = connection.requestStartTime;
  record.address = connection.peer;
  fromRequestLine(connection.arriving.requestLine(), record);
  record.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - connection.requestStart);
  record.aborted = true;
  m_sink(record);
}

void BoundedHttpServer::logRefused(const std::string& peer, size_t sent) {
  if (!m_sink) return;
  RequestRecord record;
  record.started = std::chrono::system_clock::now();
  record.address = peer;
  record.status = 503;
  record.bytesSent = sent;
  m_sink(record);
}

}  // namespace server
