// The listener alone, without nginx in front: raw sockets from chosen
// loopback addresses (all of 127.0.0.0/8 is this machine), so an attacker's
// connections (127.0.0.2) and an honest login (127.0.0.1) count as
// different addresses.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/client_address.h"
#include "server/manual_script.h"
#include "server/server_options.h"
#include "server/update_server.h"
#include "server_test_files.h"

namespace server {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A TCP client bound to a source address of its own.
class Peer {
 public:
  // Binding before connecting is what fixes the source address; otherwise the system would pick
  // it. The source port stays 0, so the system chooses a free one. A failure is not thrown but
  // kept in m_connected, which makes send() return false.
  Peer(int port, const char* from) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, from, &source.sin_addr);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected = ::bind(m_fd, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0 &&
                  ::connect(m_fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
  }
  // Destroying a peer is also how a test hangs up on the server.
  ~Peer() { ::close(m_fd); }
  // A copy would close the same descriptor a second time.
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool send(const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; without it the signal
    // SIGPIPE would end the whole test program. A partly sent text counts as failed too.
    return m_connected && ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // What arrives within `wait`, or until the server closes (closed() tells).
  std::string read(std::chrono::milliseconds wait) {
    std::string out;
    const auto end = Clock::now() + wait;
    while (!m_closed && Clock::now() < end) {
      pollfd fd{m_fd, POLLIN, 0};
      // Waiting in steps of 50 ms brings the loop back to its deadline even when nothing arrives,
      // so a read may end up to about 50 ms late.
      if (::poll(&fd, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
      // Zero means the server closed in good order, a negative result an error such as a reset;
      // both count as closed.
      if (got <= 0) {
        m_closed = true;
      } else {
        out.append(buffer, static_cast<size_t>(got));
      }
    }
    // Only a close ends the reading early. On a connection that stays open the full `wait` passes,
    // even if the reply came at once.
    return out;
  }
  bool closed() const { return m_closed; }

 private:
  int m_fd;
  bool m_connected = false;
  // Learned only inside read(), so a test has to read before it asks closed().
  bool m_closed = false;
};

std::string post(const std::string& path, const std::string& body, const std::string& headers = {}) {
  // The path is given without its leading slash, and each line in `headers` must bring its own
  // line end, since the blank line follows straight after Content-Length.
  return "POST /" + path + " HTTP/1.1\r\nHost: x\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Asks the server to close, so that read() returns as soon as the reply is complete and closed()
// proves that it was.
const std::string kGoodLogin = post("script/update.php", "serial=1001&pwd=pw", "Connection: close\r\n");

class Listener : public ::testing::Test {
 protected:
  // Each test calls this first, as port() needs the server. `adjust` runs after the defaults are
  // filled in and before the settings are moved away, so it can override any of them.
  void start(const std::function<void(ServerSettings&)>& adjust) {
    m_dir.write("catalog/a.bin", "abc");
    std::vector<std::string> problems;
    ServerSettings settings;
    settings.catalog = m_dir.root() / "catalog";
    settings.accounts = Accounts::parse("1001:pw\n1002:pw\n", problems);
    settings.warn = [](const std::string&) {};
    settings.requestLog = [this](const std::string& line) {
      // The server may log from its own threads while the test reads the lines, so both sides take
      // the lock.
      std::lock_guard lock(m_mutex);
      m_lines.push_back(line);
    };
    adjust(settings);
    m_server = std::make_unique<UpdateServer>(std::move(settings));
    // With no manual given, a good login to this script is answered "NO MANUAL".
    addManualScript(*m_server, {});
    ASSERT_TRUE(m_server->start("127.0.0.1", 0));
  }
  void TearDown() override {
    // Stops the server while the fixture is still whole, since its log function writes to m_lines.
    // Some tests have already called stop() by then, so a second call must do no harm.
    if (m_server) m_server->stop();
  }

  int port() const { return m_server->port(); }
  std::vector<std::string> lines() {
    // Hands out a copy made under the lock. Tests that check the log call stop() first, so that
    // lines for requests still running are in it.
    std::lock_guard lock(m_mutex);
    return m_lines;
  }

  // An honest update check from `from`: its reply, which must come within
  // `within`.
  std::string honestLogin(const char* from = "127.0.0.1", std::chrono::milliseconds within = 3s) {
    Peer peer(port(), from);
    // Time is taken from here, after the connection is made, so connecting does not count towards
    // `within`.
    const auto began = Clock::now();
    EXPECT_TRUE(peer.send(kGoodLogin));
    const std::string reply = peer.read(within);
    EXPECT_TRUE(peer.closed()) << "no whole reply within " << within.count() << " ms";
    EXPECT_LT(Clock::now() - began, within);
    return reply;
  }

  std::vector<std::unique_ptr<Peer>> open(size_t count, const char* from, const std::string& bytes) {
    // Peers can be neither copied nor moved, hence the pointers. The caller has to keep the
    // returned vector, because dropping it closes all the connections.
    std::vector<std::unique_ptr<Peer>> peers;
    for (size_t i = 0; i < count; ++i) {
      peers.push_back(std::make_unique<Peer>(port(), from));
      if (!bytes.empty()) {
        EXPECT_TRUE(peers.back()->send(bytes));
      }
    }
    return peers;
  }

  server_test::ScratchDir m_dir;
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
  // Declared last and so destroyed first, before the folder, the lock and the lines that the
  // server uses.
  std::unique_ptr<UpdateServer> m_server;
};

bool isListReply(const std::string& reply) {
  const size_t body = reply.find("\r\n\r\n");
  // A file list begins with "L", while a refused login to the same script begins with "I". The
  // check for npos has to come before substr, as adding 4 to npos would wrap round to a place
  // inside the status line.
  return reply.starts_with("HTTP/1.1 200") && body != std::string::npos && reply.substr(body + 4, 1) == "L";
}

TEST_F(Listener, IdleSlowAndHalfSentConnectionsLeaveTheWorkersToAnHonestLogin) {
  // The cap per address is raised far above the 120 connections opened below; otherwise they could
  // be refused by the cap and never put any load on the two workers.
  start([](ServerSettings& settings) {
    settings.limits.workers = 2;
    settings.limits.connectionsPerAddress = 1000;
  });
  // Thirty of each from another address, fifteen times as many as there are
  // workers: none of them ever completes a request within the test.
  const auto idle = open(30, "127.0.0.2", "");
  const auto heads = open(30, "127.0.0.2", "POST /script/update.php HTTP/1.1\r\nHost: x\r\nX-Slow: aaa");
  // Cut at 120 bytes, this is a complete head of 67 bytes and 53 of the 8000 bytes of body it
  // announces, so the server is left waiting for the rest.
  const auto bodies = open(30, "127.0.0.2", post("script/update.php", std::string(8000, 'a')).substr(0, 120));
  const auto kept = open(30, "127.0.0.2", post("script/get.php", "f=99"));  // answered, then kept alive
  // Gives the server time to take in all these connections before the honest logins begin.
  std::this_thread::sleep_for(200ms);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(isListReply(honestLogin()));
  for (const auto& peer : heads) EXPECT_EQ(peer->read(0ms), "");
}

TEST_F(Listener, HeadsMustArriveWithinTheHeaderTime) {
  start([](ServerSettings& settings) { settings.limits.headerTime = 1s; });
  Peer fresh(port(), "127.0.0.2");
  Peer slowHead(port(), "127.0.0.2");
  ASSERT_TRUE(slowHead.send("POST /script/update.php HTTP/1.1\r\nHost: x\r\n"));
  Peer keptAlive(port(), "127.0.0.2");
  ASSERT_TRUE(keptAlive.send(post("script/get.php", "f=-1")));
  // The connection stays open after its reply, so this read takes its full 500 ms.
  EXPECT_TRUE(keptAlive.read(500ms).starts_with("HTTP/1.1 200"));
  const auto began = Clock::now();
  // A new connection that sends nothing, and a head without its end, go
  // after the header time; a kept-alive one waits its keep-alive time (5 s).
  fresh.read(4s);
  slowHead.read(4s);
  EXPECT_TRUE(fresh.closed());
  EXPECT_TRUE(slowHead.closed());
  // Well above the header time of 1 s but below the 5 s of keep-alive, so the bound fails if
  // either connection was given the longer time.
  EXPECT_LT(Clock::now() - began, 3s);
  EXPECT_FALSE(keptAlive.closed());
  m_server->stop();
  // The cut request has its line in the log; the idle connection none.
  const auto logged = lines();
  // The first line belongs to the answered request of the kept-alive connection, the second to the
  // head that was cut off. That one has a dash where answered requests have their status.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_NE(logged[1].find(" 127.0.0.2 - POST /script/update.php - 0 "), std::string::npos) << logged[1];
  EXPECT_TRUE(logged[1].ends_with(" aborted")) << logged[1];
}

TEST_F(Listener, ConnectionsBeyondTheCapOfAnAddressAreRefused) {
  start([](ServerSettings& settings) {
    settings.limits.connectionsPerAddress = 2;
    settings.limits.trustedProxies = {"127.0.0.3"};
  });
  // Held by pointer so that it can be closed in the middle of the test.
  auto first = std::make_unique<Peer>(port(), "127.0.0.2");
  Peer second(port(), "127.0.0.2");
  // Lets the server count the first two connections before the third arrives.
  std::this_thread::sleep_for(100ms);
  Peer third(port(), "127.0.0.2");
  // The refusal comes although this peer has sent nothing: the connection itself is counted, not a
  // request.
  EXPECT_TRUE(third.read(2s).starts_with("HTTP/1.1 503"));
  EXPECT_TRUE(third.closed());
  // Another address is not held up; and a closed connection leaves room.
  EXPECT_TRUE(isListReply(honestLogin("127.0.0.1")));
  first.reset();
  // The server needs a moment to notice the close. `second` is still open, so the login takes the
  // one free place of the two.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(isListReply(honestLogin("127.0.0.2")));
  // A trusted proxy carries every client behind it: not capped.
  const auto proxied = open(4, "127.0.0.3", "");
  EXPECT_TRUE(isListReply(honestLogin("127.0.0.3")));
  m_server->stop();
  const auto logged = lines();
  ASSERT_FALSE(logged.empty());
  // No request was read from the refused connection, so dashes stand where its method and path
  // would be. It is the first line because the two idle connections log nothing.
  EXPECT_NE(logged[0].find("Z 127.0.0.2 - - - 503 "), std::string::npos) << logged[0];
}

TEST_F(Listener, AtTheTotalCapTheLongestIdleConnectionMakesRoom) {
  start([](ServerSettings& settings) { settings.limits.connectionsMax = 4; });
  std::vector<std::unique_ptr<Peer>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(std::make_unique<Peer>(port(), "127.0.0.2"));
    // Spaces the connections out, so that idle[0] has clearly been idle the longest.
    std::this_thread::sleep_for(50ms);
  }
  // This is the fifth connection under a total cap of four, so it is served only if another one
  // gives way.
  EXPECT_TRUE(isListReply(honestLogin()));
  idle[0]->read(500ms);
  EXPECT_TRUE(idle[0]->closed());
  for (size_t i = 1; i < idle.size(); ++i) {
    idle[i]->read(0ms);
    EXPECT_FALSE(idle[i]->closed()) << i;
  }
}

TEST_F(Listener, AmbiguousFramingIsRefusedAndEndsTheConnection) {
  start([](ServerSettings&) {});
  struct Case {
    const char* what;
    std::string head;  // the request up to its blank line
    const char* status;
    bool closes;
  };
  const std::string line = "POST /script/get.php HTTP/1.1\r\nHost: x\r\n";
  // When the length of a body can be read in two ways, the server cannot tell where the next
  // request begins, so it answers 400 and closes. The same length given twice leaves no doubt and
  // is served, with the connection kept open.
  const Case cases[] = {
      {"length beside chunks", line + "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n", "HTTP/1.1 400", true},
      {"chunks beside length", line + "Transfer-Encoding: chunked\r\nContent-Length: 4\r\n", "HTTP/1.1 400", true},
      {"two lengths", line + "Content-Length: 4\r\nContent-Length: 5\r\n", "HTTP/1.1 400", true},
      {"a list of lengths", line + "Content-Length: 4, 5\r\n", "HTTP/1.1 400", true},
      {"a blank before the colon", line + "Content-Length : 4\r\n", "HTTP/1.1 400", true},
      {"a signed length", line + "Content-Length: +4\r\n", "HTTP/1.1 400", true},
      {"a coding besides chunks", line + "Transfer-Encoding: gzip, chunked\r\n", "HTTP/1.1 400", true},
      {"a folded header", line + "X-A: 1\r\n Content-Length: 4\r\n", "HTTP/1.1 400", true},
      {"the same length twice", line + "Content-Length: 4\r\nContent-Length: 4\r\n", "HTTP/1.1 200", false},
  };
  for (const Case& c : cases) {
    Peer peer(port(), "127.0.0.1");
    // The blank line ends the head, and "f=-1" is exactly the four bytes that the valid case
    // announces.
    ASSERT_TRUE(peer.send(c.head + "\r\nf=-1")) << c.what;
    // A refused case returns as soon as the server closes, within 3 s; the accepted one stays open
    // and uses up its 500 ms.
    const std::string reply = peer.read(c.closes ? 3s : 500ms);
    EXPECT_TRUE(reply.starts_with(c.status)) << c.what << ": " << reply;
    EXPECT_EQ(peer.closed(), c.closes) << c.what;
  }
}

TEST_F(Listener, TheLogNamesTheClientAProxyNamesOnlyForATrustedProxy) {
  start([](ServerSettings& settings) { settings.limits.trustedProxies = {"127.0.0.3"}; });
  // One peer is finished before the next begins, so the log lines come in this order. Both send
  // the same header, and only the source address differs.
  for (const char* from : {"127.0.0.3", "127.0.0.2"}) {
    Peer peer(port(), from);
    ASSERT_TRUE(peer.send(post("script/get.php", "f=-1", "X-Forwarded-For: 192.0.2.1, 203.0.113.7\r\n")));
    peer.read(500ms);
  }
  m_server->stop();
  const auto logged = lines();
  ASSERT_EQ(logged.size(), 2u);
  // The last address of the list is logged, the one added by the proxy nearest to the server.
  // Earlier entries may be whatever the client sent.
  EXPECT_NE(logged[0].find("Z 203.0.113.7 - POST /script/get.php 200 "), std::string::npos) << logged[0];
  EXPECT_NE(logged[1].find("Z 127.0.0.2 - POST /script/get.php 200 "), std::string::npos) << logged[1];
}

TEST(ClientAddress, AProxysHeadersAreBelievedOnlyFromATrustedPeer) {
  const std::vector<std::string> trusted = {"10.0.0.1", "::1"};
  struct Case {
    const char* peer;
    std::vector<std::pair<const char*, const char*>> headers;
    const char* logged;
  };
  // The last entry of the last X-Forwarded-For counts, and that header goes before X-Real-IP.
  // Addresses are logged trimmed, in lower case, and as plain IPv4 where they were mapped into
  // IPv6. If the last entry is no bare address, as with "evil" or an added port, the peer itself
  // is logged and not an earlier entry.
  const Case cases[] = {
      {"10.0.0.1", {}, "10.0.0.1"},
      {"10.0.0.1", {{"X-Forwarded-For", "203.0.113.7"}}, "203.0.113.7"},
      {"10.0.0.1", {{"X-Forwarded-For", "1.2.3.4, 203.0.113.7"}}, "203.0.113.7"},  // the client's own list
      {"10.0.0.1", {{"X-Forwarded-For", "1.2.3.4"}, {"X-Forwarded-For", "203.0.113.9"}}, "203.0.113.9"},
      {"10.0.0.1", {{"X-Forwarded-For", " 2001:DB8::1 "}}, "2001:db8::1"},
      {"10.0.0.1", {{"X-Forwarded-For", "::ffff:192.0.2.5"}}, "192.0.2.5"},
      {"10.0.0.1", {{"X-Forwarded-For", "203.0.113.7, evil"}}, "10.0.0.1"},
      {"10.0.0.1", {{"X-Forwarded-For", "203.0.113.7:1234"}}, "10.0.0.1"},
      {"10.0.0.1", {{"X-Real-IP", "198.51.100.2"}}, "198.51.100.2"},
      {"10.0.0.1", {{"X-Real-IP", "198.51.100.2"}, {"X-Forwarded-For", "203.0.113.7"}}, "203.0.113.7"},
      {"::1", {{"X-Forwarded-For", "203.0.113.7"}}, "203.0.113.7"},
      {"10.0.0.2", {{"X-Forwarded-For", "203.0.113.7"}}, "10.0.0.2"},
      {"10.0.0.2", {{"X-Real-IP", "198.51.100.2"}}, "10.0.0.2"},
  };
  for (const Case& c : cases) {
    httplib::Request request;
    for (const auto& [name, value] : c.headers) request.headers.emplace(name, value);
    EXPECT_EQ(clientAddress(c.peer, request, trusted), c.logged) << c.peer << " " << c.headers.size();
  }
  std::vector<std::string> proxies;
  addTrustedProxies(proxies, " 127.0.0.1, ::FFFF:10.0.0.1,,0:0::1, proxy.example");
  EXPECT_EQ(proxies, (std::vector<std::string>{"127.0.0.1", "10.0.0.1", "::1", "proxy.example"}));
}

TEST(ListenerOptions, AreReadIntoTheLimits) {
  ServerOptions options;
  std::string error;
  ASSERT_EQ(parseOptions({"--catalog", "c", "--accounts", "a", "--header-time", "5", "--connections-per-address", "3",
                          "--connections-max", "50", "--login-failures-per-10min", "4", "--trusted-proxy",
                          "127.0.0.1, ::ffff:10.0.0.1", "--trusted-proxy", "::1"},
                         options, error),
            ParseResult::Run)
      << error;
  const RequestLimits& limits = options.settings.limits;
  EXPECT_EQ(limits.headerTime, 5s);
  EXPECT_EQ(limits.connectionsPerAddress, 3u);
  EXPECT_EQ(limits.connectionsMax, 50u);
  EXPECT_EQ(options.settings.loginFailuresPer10Min, 4u);
  // A repeated --trusted-proxy adds to the list and does not replace it.
  EXPECT_EQ(limits.trustedProxies, (std::vector<std::string>{"127.0.0.1", "10.0.0.1", "::1"}));
  // Zero is refused for these options; it does not stand for "no limit".
  for (const char* refused : {"--header-time", "--connections-per-address", "--login-failures-per-10min"}) {
    ServerOptions other;
    EXPECT_EQ(parseOptions({"--catalog", "c", "--accounts", "a", refused, "0"}, other, error), ParseResult::Error)
        << refused;
  }
}

TEST_F(Listener, GuessesBeyondTheLimitLockTheSerialOutOfBothLogins) {
  start([](ServerSettings& settings) { settings.loginFailuresPer10Min = 2; });
  // Sends one login on its own connection and returns the reply's body, which is what follows the
  // blank line.
  const auto login = [this](const std::string& path, const std::string& serial, const std::string& password) {
    Peer peer(port(), "127.0.0.1");
    EXPECT_TRUE(peer.send(post(path, "serial=" + serial + "&pwd=" + password, "Connection: close\r\n")));
    const std::string reply = peer.read(3s);
    return reply.substr(reply.find("\r\n\r\n") + 4);
  };
  // One wrong password at each script makes two failures for serial 1001, so both scripts count
  // together. After that even the right password is refused at either one, with the same reply as
  // a wrong one.
  EXPECT_EQ(login("script/update.php", "1001", "guess1"), "I\n");
  EXPECT_EQ(login("script/manual.php", "1001", "guess2"), "LOGIN FAILED");
  EXPECT_EQ(login("script/update.php", "1001", "pw"), "I\n");
  EXPECT_EQ(login("script/manual.php", "1001", "pw"), "LOGIN FAILED");
  // Another serial from the same address still gets in, so the lock is on the serial and not on
  // the address.
  EXPECT_EQ(login("script/manual.php", "1002", "pw"), "NO MANUAL");
}

}  // namespace
}  // namespace server
