// The server on a real socket, spoken to the way the client speaks: libcurl
// with its cookie engine, the client's own update-check body.

#include "server/update_server.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/log_scripts.h"
#include "server/registration_scripts.h"

#include "net/update_protocol.h"
#include "platform/utf.h"
#include "server_test_files.h"
#include "tests/support/file_lists.h"

namespace server {
namespace {

using server_test::ScratchDir;
using testing_support::md5;

// One object plays one client: its handle keeps cookies and open connections from one post to the
// next, so login followed by fetch runs in the same session. Two objects share nothing.
class CurlClient {
 public:
  // The status stays 0 when no reply line arrived; transferred tells whether the exchange itself
  // worked, whatever the status.
  struct Reply {
    bool transferred = false;
    long status = 0;
    std::string body;
    std::vector<std::string> headers;

    // "BF" goes ahead of a delivered file's bytes. Refusals such as "NO SESSION" lack it, so the
    // body alone tells the two apart.
    bool isFile() const { return body.starts_with("BF"); }
    // Returns the first matching header line whole, name included, or an empty string. HTTP header
    // names ignore case, hence the two spellings.
    std::string setCookie() const {
      for (const auto& h : headers) {
        if (h.rfind("Set-Cookie:", 0) == 0 || h.rfind("set-cookie:", 0) == 0) return h;
      }
      return {};
    }
  };

  // The base is joined to script names as it stands, so it must end with a slash.
  explicit CurlClient(std::string base) : m_base(std::move(base)), m_handle(curl_easy_init()) {
    curl_easy_setopt(m_handle, CURLOPT_COOKIEFILE, "");  // cookie engine on, as the client has it
    curl_easy_setopt(m_handle, CURLOPT_USERAGENT, "kvl-updater/1.0");
    curl_easy_setopt(m_handle, CURLOPT_TIMEOUT, 15L);  // no test waits for ever
  }
  ~CurlClient() { curl_easy_cleanup(m_handle); }
  // A copy would clean up the same handle a second time.
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  // `cookie`: a Cookie header of the test's own, beside the engine's.
  Reply post(const std::string& script, const std::string& body, const std::string& cookie = {}) {
    // The handle remembers its options, so each call points both callbacks at its own reply;
    // otherwise data would go to a reply of an earlier call that may be gone.
    Reply reply;
    const std::string url = m_base + script;
    curl_easy_setopt(m_handle, CURLOPT_URL, url.c_str());
    // The size must be set before COPYPOSTFIELDS, because libcurl copies that many bytes at that
    // moment. Without it, the copy would stop at the first zero byte.
    curl_easy_setopt(m_handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(m_handle, CURLOPT_COPYPOSTFIELDS, body.c_str());
    // A null pointer clears the header that an earlier call may have set; without it a test's own
    // cookie would stick to all later posts.
    curl_easy_setopt(m_handle, CURLOPT_COOKIE, cookie.empty() ? nullptr : cookie.c_str());
    curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, &append);
    curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(m_handle, CURLOPT_HEADERFUNCTION, &addHeader);
    curl_easy_setopt(m_handle, CURLOPT_HEADERDATA, &reply.headers);
    // True for a 403 or 404 as well: libcurl counts an HTTP error as a finished transfer unless
    // told otherwise.
    reply.transferred = curl_easy_perform(m_handle) == CURLE_OK;
    curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
  }

  // Builds the body with the client's own function, which works in UTF-16, and turns the result
  // into UTF-8 for the wire. Tests that need a malformed body call post directly.
  Reply login(const std::string& serial, const std::string& password, bool notify = false, bool batch = false) {
    const auto body =
        net::updateCheckBody(platform::utf8ToUtf16(serial), platform::utf8ToUtf16(password), notify, batch);
    return post("script/update.php", platform::utf16ToUtf8(body));
  }
  // The index is text, not a number, so that tests can send values such as "x" or "0&f=1"; "-1"
  // ends the session.
  Reply fetch(const std::string& index, const std::string& cookie = {}) {
    return post("script/get.php", "f=" + index, cookie);
  }

  // The session id in the cookie engine; empty when it holds none.
  std::string sessionId() {
    // libcurl allocates this list and the caller frees it, which has to wait until the value has
    // been copied out.
    curl_slist* cookies = nullptr;
    curl_easy_getinfo(m_handle, CURLINFO_COOKIELIST, &cookies);
    std::string id;
    for (curl_slist* c = cookies; c; c = c->next) {
      // Netscape format: domain, flag, path, secure, expiry, name, value.
      const std::string line = c->data;
      // The tabs on both sides make the match exact for the name column. The value begins after
      // them: 1 + 15 + 1 = 17 characters on.
      const size_t nameAt = line.find("\tMERIDAX_SESSION\t");
      if (nameAt != std::string::npos) id = line.substr(nameAt + 17);
    }
    curl_slist_free_all(cookies);
    return id;
  }

 private:
  // libcurl calls this with a piece of the body, not zero-terminated, as often as it needs.
  // Returning any number but the bytes offered would abort the transfer.
  static size_t append(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
  }
  // Runs once per header line, the status line and the closing blank line included. Line ends are
  // cut so that tests can compare a header as a whole string.
  static size_t addHeader(char* data, size_t size, size_t count, void* target) {
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    static_cast<std::vector<std::string>*>(target)->push_back(line);
    return size * count;
  }

  std::string m_base;
  CURL* m_handle;
};

// A client that writes raw bytes, to send what libcurl never would.
class RawConnection {
 public:
  // A failed connect is remembered, not reported here: send then returns false, and the test's own
  // check fails.
  explicit RawConnection(int port) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // Address and port go into the structure in network byte order, whatever the machine's own
    // order is.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() { ::close(m_fd); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // A server that refuses early may have closed the connection. MSG_NOSIGNAL turns that into a
  // false result; otherwise SIGPIPE would end the whole test program. A partial write counts as a
  // failure too.
  bool send(const std::string& bytes) {
    return m_connected && ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // What the server sends until it closes, or until 10 s pass.
  std::string reply() {
    std::string out;
    // A round is one wait of up to 100 ms and at most one read of 4096 bytes. The hundred rounds
    // thus bound the time and also the reply, at 409600 bytes, about twice the largest test file.
    for (int waited = 0; waited < 100; ++waited) {
      pollfd fd{m_fd, POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
      // Zero means that the server closed its side, a negative number an error; both end the reply
      // with what has come so far.
      if (got <= 0) break;
      out.append(buffer, static_cast<size_t>(got));
    }
    return out;
  }

 private:
  int m_fd;
  bool m_connected = false;
};

// Describes a file twice over: what goes to disk and what the list must say of it. Size and digest
// are worked out from bytes, while mode and tag must agree with the manifest that SetUp writes.
struct CatalogFileSpec {
  const char* name;  // as listed
  const char* path;  // below the catalog
  std::string bytes;
  uint8_t checkMode;
  std::string tag;
};

// The product alone would repeat every 256 bytes, so the quotient shifts each stretch a little:
// byte 4 is 28, but byte 260 is 1820 + 1 = 1821, whose low byte is 29. A piece sent from the wrong
// place therefore shows.
std::string patterned(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

// In list order.
const std::vector<CatalogFileSpec>& catalogFiles() {
  // The position here is the index a client asks for, so the order must match the server's
  // sorting; the range test relies on video.bin being number 4. Being static, the vector is built
  // once and references into it stay valid.
  static const std::vector<CatalogFileSpec> files{
      {"big.bin", "big.bin", patterned(300), 0, ""},  // 0x012C: two nonzero size bytes
      {"readme.txt", "readme.txt", "abc", 0, ""},
      {"sys\\app.bin", "sys/app.bin", "message digest", 1, "r2024-03"},
      {"sys\\fonts\\a.fnt", "sys/fonts/a.fnt", "a", 0, ""},
      {"video.bin", "video.bin", patterned(200000), 0, ""},  // sent in several pieces
      {"zz.dat", "zz.dat", "The quick brown fox jumps over the lazy dog", 0, ""},
  };
  return files;
}

// Mixed case, so that the test with all letters in capitals really sends another password.
constexpr const char* kPassword = "s3cr3t-Pw";

// Each test gets its own directory and its own server, started by SetUp and stopped by TearDown. A
// test that needs another catalog or other limits stops the server and calls start again.
class ServerProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& file : catalogFiles()) m_dir.write(std::string("catalog/") + file.path, file.bytes);
    // The manifest lies inside the catalog but is no file for clients: the list test counts
    // exactly the files of catalogFiles.
    m_dir.write("catalog/.meridax-manifest", "1 r2024-03 sys/app.bin\n");
    start(m_dir.root() / "catalog");
  }

  void start(const std::filesystem::path& catalog, const std::function<void(ServerSettings&)>& adjust = {}) {
    std::vector<std::string> problems;
    ServerSettings settings;
    // The hook runs first, so it can change limits, but the catalog, accounts and log callbacks
    // set below replace whatever it puts there.
    if (adjust) adjust(settings);
    settings.catalog = catalog;
    // The accounts cover each verdict the protocol tests need. The password of 1002 holds "&pwd=",
    // "+", "%41" and a blank, which ordinary form decoding would change or split.
    settings.accounts = Accounts::parse(std::string("1001:") + kPassword + "\n" +
                                            "1002:p&pwd=x+%41 y&q\n"
                                            "U 2001:pw\n"
                                            "P 2002:pw\n"
                                            "I 3001:pw\n",
                                        problems);
    settings.warn = [this](const std::string& line) { record(m_warnings, line); };
    settings.requestLog = [this](const std::string& line) { record(m_requests, line); };
    m_server = std::make_unique<UpdateServer>(std::move(settings));
    // Both sets of scripts are added before the server starts, so they are in place for the first
    // request.
    addLogScripts(*m_server, m_dir.root() / "logs");
    addRegistrationScripts(*m_server, {m_dir.root() / "registrations", m_dir.root() / "mail"}, problems);
    // Port 0 lets the system choose a free port, so runs side by side don't collide; port() then
    // tells which one it was.
    ASSERT_TRUE(m_server->start("127.0.0.1", 0));
    ASSERT_GT(m_server->port(), 0);
  }

  void TearDown() override {
    // The pointer is still null if SetUp failed before making the server.
    if (m_server) m_server->stop();
  }

  // The server may log from its own threads while another line is being added, so one mutex guards
  // both vectors.
  void record(std::vector<std::string>& lines, const std::string& line) {
    std::lock_guard lock(m_mutex);
    lines.push_back(line);
  }

  std::string url() const { return m_server->url(); }

  ScratchDir m_dir;
  std::mutex m_mutex;
  std::vector<std::string> m_warnings;
  std::vector<std::string> m_requests;
  // Declared last and so destroyed first: the server's callbacks write to the vectors and lock the
  // mutex above, which must outlive it.
  std::unique_ptr<UpdateServer> m_server;
};

TEST_F(ServerProtocol, UpdateCheckAnswersTheVerdictOfTheAccount) {
  struct Case {
    const char* title;
    std::string body;
    char verdict;
    bool session;
  };
  // U and P get a session although they get no list, while each kind of refusal looks the same:
  // 'I' and no cookie. In the row for 1002 the repeated "pwd=" starts no new field, so the value
  // runs on to "&clientversion=".
  const Case cases[] = {
      {"right password", std::string("serial=1001&pwd=") + kPassword + "&clientversion=308", 'L', true},
      {"notify and batch", std::string("serial=1001&pwd=") + kPassword + "&notify=1&batch=1&clientversion=308", 'L',
       true},
      {"password with & = + % and blank, unescaped", "serial=1002&pwd=p&pwd=x+%41 y&q&clientversion=308", 'L', true},
      {"wrong password", "serial=1001&pwd=wrong&clientversion=308", 'I', false},
      {"password differing in case", "serial=1001&pwd=S3CR3T-PW&clientversion=308", 'I', false},
      {"unknown serial", std::string("serial=9999&pwd=") + kPassword + "&clientversion=308", 'I', false},
      {"no password field", "serial=1001&clientversion=308", 'I', false},
      {"empty body", "", 'I', false},
      {"disabled account", "serial=3001&pwd=pw&clientversion=308", 'I', false},
      {"unregistered", "serial=2001&pwd=pw&clientversion=308", 'U', true},
      {"unconfirmed", "serial=2002&pwd=pw&clientversion=308", 'P', true},
  };
  for (const auto& c : cases) {
    // A new client for each row, so that a cookie from an earlier login can't be taken for this
    // one's.
    CurlClient client(url());
    const auto reply = client.post("script/update.php", c.body);
    ASSERT_TRUE(reply.transferred) << c.title;
    ASSERT_GE(reply.body.size(), 2u) << c.title;  // the client needs two bytes
    EXPECT_EQ(reply.body[0], c.verdict) << c.title;
    EXPECT_EQ(!client.sessionId().empty(), c.session) << c.title;
    if (c.session) {
      EXPECT_NE(reply.setCookie().find("HttpOnly"), std::string::npos) << c.title;
    }
  }
}

TEST_F(ServerProtocol, ListHasTheClientsLayoutAndTheCatalogsFiles) {
  CurlClient client(url());
  const auto reply = client.login("1001", kPassword, true, false);
  ASSERT_TRUE(reply.transferred);
  const auto& files = catalogFiles();
  const std::string& list = reply.body;
  // Four bytes of header and 284 for each file: six files make 4 + 1704 = 1708 bytes.
  ASSERT_EQ(list.size(), 4 + 284 * files.size());
  EXPECT_EQ(list[0], 'L');
  // Count and sizes are big-endian on the wire.
  EXPECT_EQ(list.substr(2, 2), std::string("\x00\x06", 2));
  const std::string bigEntry = list.substr(4, 284);
  // The lengths are spelled out because a string made from the literal alone would stop at its
  // first zero byte.
  EXPECT_EQ(bigEntry.substr(0, 8), std::string("big.bin\0", 8));
  // The size field sits at byte 248 of an entry; 300 bytes are 0x012C, and a little-endian writer
  // would put the 2C first.
  EXPECT_EQ(bigEntry.substr(248, 4), std::string("\x00\x00\x01\x2C", 4));

  // The client's own reader accepts it and finds every file as it is.
  ASSERT_EQ(net::checkFileList(list), net::ListCheck::Valid);
  const auto entries = net::decodeFileList(list);
  ASSERT_EQ(entries.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& entry = entries[i];
    const auto& file = files[i];
    EXPECT_EQ(entry.nameBytes(), file.name) << i;
    EXPECT_EQ(entry.size, file.bytes.size()) << file.name;
    EXPECT_EQ(entry.digest, md5(file.bytes)) << file.name;
    EXPECT_EQ(entry.checkMode, file.checkMode) << file.name;
    // The list holds a fixed field of fifteen bytes, so the shorter text is copied over zeros
    // before comparing.
    std::array<uint8_t, 15> tag{};
    std::copy(file.tag.begin(), file.tag.end(), tag.begin());
    EXPECT_EQ(entry.tag, tag) << file.name;
  }
}

TEST_F(ServerProtocol, FetchDeliversEachListedFileWithinTheSession) {
  CurlClient client(url());
  // Should the body be empty, index 0 of a std::string still reads as a zero character, so the
  // check fails in an orderly way.
  ASSERT_EQ(client.login("1001", kPassword).body[0], 'L');
  const auto& files = catalogFiles();
  for (size_t i = 0; i < files.size(); ++i) {
    const auto reply = client.fetch(std::to_string(i));
    ASSERT_TRUE(reply.transferred) << i;
    // Comparing the whole body shows that nothing is lost, doubled or added where a large file is
    // sent in pieces.
    EXPECT_EQ(reply.body, "BF" + files[i].bytes) << files[i].name;
  }
}

TEST_F(ServerProtocol, FetchWithoutALiveSessionIsRefused) {
  struct Case {
    const char* title;
    std::string login;  // password to log in with first; empty: no login
    std::string cookie;
  };
  // The second row matters because a refused login must not leave a usable session behind; the
  // last two send an id that the server did not issue.
  const Case cases[] = {
      {"no login at all", "", ""},
      {"login refused", "wrong", ""},
      {"made-up session id", "", "MERIDAX_SESSION=0123456789abcdef0123456789abcdef"},
      {"empty session id", "", "MERIDAX_SESSION="},
  };
  for (const auto& c : cases) {
    CurlClient client(url());
    if (!c.login.empty()) {
      ASSERT_EQ(client.login("1001", c.login).body[0], 'I') << c.title;
    }
    const auto reply = client.fetch("0", c.cookie);
    // A refusal has to be a complete HTTP reply; a dropped connection would fail here.
    ASSERT_TRUE(reply.transferred) << c.title;
    EXPECT_FALSE(reply.isFile()) << c.title;
    EXPECT_GE(reply.status, 400) << c.title;
  }
}

TEST_F(ServerProtocol, EveryScriptOfALoginRefusesARequestWithoutOneAlike) {
  CurlClient ended(url());
  ASSERT_EQ(ended.login("1001", kPassword).body[0], 'L');
  // The id is read while the session lives, because ending it may clear the cookie from the
  // engine.
  const std::string endedId = ended.sessionId();
  ASSERT_TRUE(ended.fetch("-1").transferred);

  struct Request {
    const char* path;
    std::string headers;
    std::string body;
  };
  // The upload is refused before its body is read, the others by the script.
  const Request requests[] = {
      {"get.php", "", "f=0"},
      {"map.php", "", "f=0"},
      {"logsetdir.php", "", "dir=x"},
      {"logsetdir.php", "", "dir=/"},
      {"logupload.php", "Content-Type: multipart/form-data; boundary=b\r\n", "--b\r\n"},
      {"register.php", "",
       "name=6100&company=00&distributor=00&zip=00&address1=00&address2=00&phone=00&fax=00&email=6100"},
  };
  // No cookie, an empty one, an unknown id and an id that was valid until just now. The last
  // stands behind another cookie, so it also has to be found in second place. With six requests
  // this makes 24 exchanges, which must all look alike.
  const std::string cookies[] = {
      "",
      "Cookie: MERIDAX_SESSION=\r\n",
      "Cookie: MERIDAX_SESSION=0123456789abcdef0123456789abcdef\r\n",
      "Cookie: other=1; MERIDAX_SESSION=" + endedId + "\r\n",
  };
  for (const Request& request : requests) {
    for (const std::string& cookie : cookies) {
      // Connection: close makes the server end the connection after its answer, so that reply()
      // returns at once and doesn't wait out its 10 s.
      std::string bytes =
          std::string("POST /script/") + request.path + " HTTP/1.1\r\nConnection: close\r\n" + request.headers + cookie;
      bytes += "Content-Length: " + std::to_string(request.body.size()) + "\r\n\r\n" + request.body;
      RawConnection raw(m_server->port());
      ASSERT_TRUE(raw.send(bytes)) << bytes;
      const std::string reply = raw.reply();
      const size_t headEnd = reply.find("\r\n\r\n");
      ASSERT_NE(headEnd, std::string::npos) << bytes << "\n" << reply;
      // Two bytes of the blank line are kept, so that the last header also ends in CRLF and the
      // searches below find it wherever it stands.
      const std::string head = reply.substr(0, headEnd + 2);
      EXPECT_TRUE(head.starts_with("HTTP/1.1 403 Forbidden\r\n")) << bytes << "\n" << head;
      EXPECT_NE(head.find("\r\nContent-Type: text/plain\r\n"), std::string::npos) << bytes << "\n" << head;
      // Eleven is the length of "NO SESSION" with its newline.
      EXPECT_NE(head.find("\r\nContent-Length: 11\r\n"), std::string::npos) << bytes << "\n" << head;
      EXPECT_EQ(head.find("Set-Cookie"), std::string::npos) << bytes << "\n" << head;
      EXPECT_EQ(reply.substr(headEnd + 4), "NO SESSION\n") << bytes;
    }
  }
  // Nothing was stored on the way: no log, no registration, no mail.
  EXPECT_FALSE(std::filesystem::exists(m_dir.root() / "logs"));
  EXPECT_FALSE(std::filesystem::exists(m_dir.root() / "registrations"));
  EXPECT_FALSE(std::filesystem::exists(m_dir.root() / "mail"));
}

TEST_F(ServerProtocol, FetchRefusesIndexesOutsideTheListAndKeepsTheSession) {
  CurlClient client(url());
  ASSERT_EQ(client.login("1001", kPassword).body[0], 'L');
  // Indexes count from 0, so with six files the last is 5 and the first one refused is 6.
  const size_t last = catalogFiles().size() - 1;
  // 4294967301 is 2^32 + 5: cut to 32 bits it would become 5, a file that exists. "-2" stands next
  // to "-1", which alone ends the session, and the rest show that a number must be plain digits
  // with nothing before or after.
  const std::vector<std::string> indexes{
      std::to_string(last + 1), "65535", "4294967301", "-2", "+1", "1.0", "x", "", " 1", "0&f=1"};
  for (const auto& index : indexes) {
    const auto reply = client.fetch(index);
    ASSERT_TRUE(reply.transferred) << index;
    EXPECT_FALSE(reply.isFile()) << index;
    EXPECT_EQ(reply.status, 404) << index;
  }
  // The last valid index still works, so none of the refused ones ended the session.
  EXPECT_EQ(client.fetch(std::to_string(last)).body, "BF" + catalogFiles()[last].bytes);

  // A session from 'U' holds no list: nothing to fetch.
  CurlClient unregistered(url());
  ASSERT_EQ(unregistered.login("2001", "pw").body[0], 'U');
  EXPECT_FALSE(unregistered.fetch("0").isFile());
}

TEST_F(ServerProtocol, EndOfSessionForgetsTheSession) {
  CurlClient client(url());
  ASSERT_EQ(client.login("1001", kPassword).body[0], 'L');
  // Kept to be replayed later from a client whose own engine is empty.
  const std::string id = client.sessionId();
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(m_server->sessions().size(), 1u);

  const auto bye = client.fetch("-1");
  ASSERT_TRUE(bye.transferred);
  EXPECT_FALSE(bye.isFile());
  EXPECT_EQ(m_server->sessions().size(), 0u);

  // Neither the client's engine nor a replayed cookie gets a file any more.
  EXPECT_FALSE(client.fetch("0").isFile());
  CurlClient replay(url());
  EXPECT_FALSE(replay.fetch("0", "MERIDAX_SESSION=" + id).isFile());
  // Saying goodbye twice is harmless.
  EXPECT_TRUE(client.fetch("-1").transferred);
}

TEST_F(ServerProtocol, SessionsAreSeparateAndKeepTheListTheyWereSent) {
  CurlClient first(url());
  ASSERT_EQ(first.login("1001", kPassword).body[0], 'L');

  // A file dropped in now sorts first; only a later login sees it.
  m_dir.write("catalog/aaa.txt", "new file");
  CurlClient second(url());
  const auto secondList = second.login("1001", kPassword).body;
  ASSERT_EQ(net::checkFileList(secondList), net::ListCheck::Valid);
  // The new file makes seven. The count is asserted before the list is decoded and its first entry
  // read.
  ASSERT_EQ(net::fileListCount(secondList), catalogFiles().size() + 1);
  EXPECT_EQ(net::decodeFileList(secondList)[0].nameBytes(), "aaa.txt");
  EXPECT_NE(first.sessionId(), second.sessionId());

  // Index 0 now means a different file in each session: the number is looked up in the list that
  // login was sent, not in the directory as it is now.
  EXPECT_EQ(first.fetch("0").body, "BF" + catalogFiles()[0].bytes);
  EXPECT_EQ(second.fetch("0").body, "BFnew file");
  // This is 6: one past the end for the first session, whose indexes run from 0 to 5, and the last
  // file for the second.
  const std::string pastFirstList = std::to_string(catalogFiles().size());
  EXPECT_FALSE(first.fetch(pastFirstList).isFile());
  EXPECT_TRUE(second.fetch(pastFirstList).isFile());

  // One ending its session leaves the other's alone.
  first.fetch("-1");
  EXPECT_FALSE(first.fetch("1").isFile());
  // The new file moved everything up by one, so the second session's index 1 is the first
  // session's index 0.
  EXPECT_EQ(second.fetch("1").body, "BF" + catalogFiles()[0].bytes);
}

TEST_F(ServerProtocol, NewLoginReplacesTheClientsOldSession) {
  CurlClient client(url());
  ASSERT_EQ(client.login("1001", kPassword).body[0], 'L');
  const std::string old = client.sessionId();
  // The engine sends the first session's cookie along with this login, which is how the server
  // knows which session to replace.
  ASSERT_EQ(client.login("1001", kPassword).body[0], 'L');
  EXPECT_NE(client.sessionId(), old);
  EXPECT_EQ(m_server->sessions().size(), 1u);
  CurlClient replay(url());
  EXPECT_FALSE(replay.fetch("0", "MERIDAX_SESSION=" + old).isFile());
  EXPECT_TRUE(client.fetch("0").isFile());
}

TEST_F(ServerProtocol, EmptyCatalogGetsNoListAndNoSession) {
  m_server->stop();
  std::filesystem::create_directories(m_dir.root() / "empty");
  m_dir.write("empty/sub/nothing.bin", "");  // an empty file cannot be delivered
  start(m_dir.root() / "empty");

  CurlClient client(url());
  const auto reply = client.login("1001", kPassword);
  ASSERT_TRUE(reply.transferred);
  ASSERT_GE(reply.body.size(), 2u);
  // Any other letter will do here: the test fixes what the answer must not be.
  EXPECT_NE(reply.body[0], 'L');
  EXPECT_NE(reply.body[0], 'I');  // the password was right; this is no login failure
  EXPECT_TRUE(client.sessionId().empty());
  EXPECT_EQ(m_server->sessions().size(), 0u);
}

TEST_F(ServerProtocol, RequestLogHasOneLinePerRequestAndNoPassword) {
  {
    // The block ends the client, and with it the connection, before the server is stopped.
    CurlClient client(url());
    client.login("1001", kPassword);
    client.login("1001", "wrong-Guess");
    client.fetch("0");
    // The password goes to a script that doesn't exist, to show that the log leaves out the body
    // on that path as well.
    client.post("script/nothing.php", "pwd=" + std::string(kPassword));
  }
  m_server->stop();  // every request's line is written once the server has stopped

  // Read without the mutex, which is allowed only because the server has stopped and nothing
  // appends any longer.
  ASSERT_EQ(m_requests.size(), 4u);
  EXPECT_NE(m_requests[0].find("POST /script/update.php 200"), std::string::npos) << m_requests[0];
  EXPECT_NE(m_requests[1].find("POST /script/update.php 403"), std::string::npos) << m_requests[1];
  EXPECT_NE(m_requests[3].find("/script/nothing.php 404"), std::string::npos) << m_requests[3];
  for (const auto& line : m_requests) {
    EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
    EXPECT_EQ(line.find("wrong-Guess"), std::string::npos) << line;
  }
}

TEST_F(ServerProtocol, RequestsAreRefusedBeforeTheirBodyIsRead) {
  CurlClient client(url());
  ASSERT_EQ(client.login("1001", kPassword).body[0], 'L');
  const std::string session = "Cookie: MERIDAX_SESSION=" + client.sessionId() + "\r\n";
  // The limit is taken from the defaults, which this server runs with. The case below appends the
  // digit 1 to it as text, which gives more than ten times the limit: 1024 would become 10241.
  const std::string uploadMax = std::to_string(RequestLimits{}.uploadBodyMax);
  std::string manyHeaders;
  // Many small headers test their number, while the three of 8000 characters below test their
  // size.
  for (int i = 0; i < 200; ++i) manyHeaders += "X-Filler-" + std::to_string(i) + ": x\r\n";
  std::string longHeaders;
  for (int i = 0; i < 3; ++i) longHeaders += "X-Long-" + std::to_string(i) + ": " + std::string(8000, 'y') + "\r\n";
  struct Case {
    const char* what;
    std::string head;  // sent without the body it announces
    const char* status;
  };
  // The first row is far too large as well but gets 403: without a session the upload is refused
  // for that before its size counts. A chunked body announces no length, so it gets 411.
  const Case cases[] = {
      {"512 MiB upload without a session",
       "POST /script/logupload.php HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=b\r\n"
       "Content-Length: 536870912\r\n\r\n",
       "HTTP/1.1 403"},
      {"upload over the limit in a session",
       "POST /script/logupload.php HTTP/1.1\r\n" + session +
           "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: " + uploadMax + "1\r\n\r\n",
       "HTTP/1.1 413"},
      {"large update check", "POST /script/update.php HTTP/1.1\r\nContent-Length: 100000\r\n\r\n", "HTTP/1.1 413"},
      {"large body to an unknown script", "POST /x HTTP/1.1\r\nContent-Length: 536870912\r\n\r\n", "HTTP/1.1 413"},
      {"chunked update check", "POST /script/update.php HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 411"},
      {"many headers", "POST /script/update.php HTTP/1.1\r\n" + manyHeaders + "\r\n", "HTTP/1.1 400"},
      {"long headers", "POST /script/update.php HTTP/1.1\r\n" + longHeaders + "\r\n", "HTTP/1.1 400"},
  };
  for (const Case& c : cases) {
    RawConnection raw(m_server->port());
    ASSERT_TRUE(raw.send(c.head)) << c.what;
    // The announced bodies are never sent, so the expected status has to come from the headers
    // alone.
    EXPECT_TRUE(raw.reply().starts_with(c.status)) << c.what;
  }
  // The login's session lived through all of it.
  EXPECT_EQ(client.fetch("1").body, "BF" + catalogFiles()[1].bytes);
}

TEST_F(ServerProtocol, FetchOfOneRangeGetsThoseBytesBehindTheMarkerAndAnyOtherRangeTheWholeFile) {
  CurlClient client(url());
  ASSERT_EQ(client.login("1001", kPassword).body[0], 'L');
  // Number 4 is video.bin with 200000 bytes; it must agree with "f=4" in the request below.
  const std::string& file = catalogFiles()[4].bytes;  // sent in several pieces
  const std::string size = std::to_string(file.size());
  const size_t end = file.size() - 1;
  const std::string endText = std::to_string(end);
  struct Case {
    std::string range;  // empty: no Range header
    bool partial;       // 206 and the file's bytes first..last; else 200 and the whole file
    size_t first;
    size_t last;
  };
  // "bytes=0-" covers everything and is answered as if no range were named, while "bytes=0-0" is
  // one byte and partial. An end past the file is cut back to 199999. A start at or past the end,
  // a reversed range, a list of ranges, a suffix, another unit or an overflowing number gets the
  // whole file.
  const Case cases[] = {
      {"", false, 0, 0},
      {"bytes=0-", false, 0, 0},
      {"bytes=70001-", true, 70001, end},
      {"bytes=" + endText + "-", true, end, end},
      {"bytes=" + size + "-", false, 0, 0},
      {"bytes=" + std::to_string(file.size() + 1) + "-", false, 0, 0},
      {"bytes=0-0", true, 0, 0},
      {"bytes=5-9", true, 5, 9},
      {"bytes=70001-" + endText, true, 70001, end},
      {"bytes=" + endText + "-" + endText, true, end, end},
      {"bytes=70001-" + std::to_string(file.size() + 500), true, 70001, end},
      {"bytes=" + size + "-" + std::to_string(file.size() + 9), false, 0, 0},
      {"bytes=9-3", false, 0, 0},
      {"bytes=5-9,20-30", false, 0, 0},
      {"bytes=1-,3-", false, 0, 0},
      {"bytes=-5", false, 0, 0},
      {"lines=4-", false, 0, 0},
      {"bytes=99999999999999999999999-", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    RawConnection raw(m_server->port());
    ASSERT_TRUE(
        raw.send("POST /script/get.php HTTP/1.1\r\nConnection: close\r\nCookie: MERIDAX_SESSION=" + client.sessionId() +
                 "\r\n" + (c.range.empty() ? "" : "Range: " + c.range + "\r\n") + "Content-Length: 3\r\n\r\nf=4"));
    const std::string reply = raw.reply();
    const size_t headEnd = reply.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos) << reply;
    const std::string head = reply.substr(0, headEnd + 2);
    const std::string body = reply.substr(headEnd + 4);
    // Both ends are included, hence the + 1. For "bytes=5-9" the body is 2 + 5 = 7 bytes, and
    // Content-Length says 7, while Content-Range counts in the file alone: 5-9/200000.
    const std::string expected = "BF" + (c.partial ? file.substr(c.first, c.last + 1 - c.first) : file);
    EXPECT_TRUE(head.starts_with(c.partial ? "HTTP/1.1 206 " : "HTTP/1.1 200 ")) << head;
    EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(expected.size()) + "\r\n"), std::string::npos) << head;
    if (c.partial) {
      EXPECT_NE(head.find("\r\nContent-Range: bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/" +
                          size + "\r\n"),
                std::string::npos)
          << head;
    } else {
      EXPECT_EQ(head.find("Content-Range"), std::string::npos) << head;
    }
    EXPECT_EQ(body.size(), expected.size());
    // A plain comparison, so that a failure doesn't print two texts of 200000 bytes.
    EXPECT_TRUE(body == expected);
  }
  // Nor is a reply made in memory cut: the list of a login that names a range.
  RawConnection raw(m_server->port());
  const std::string login = "serial=1001&pwd=" + std::string(kPassword);
  ASSERT_TRUE(raw.send("POST /script/update.php HTTP/1.1\r\nConnection: close\r\nRange: bytes=2-\r\nContent-Length: " +
                       std::to_string(login.size()) + "\r\n\r\n" + login));
  const std::string reply = raw.reply();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 ")) << reply.substr(0, 200);
  const std::string list = reply.substr(reply.find("\r\n\r\n") + 4);
  // The full 1708 bytes; a list cut as the header asks would have 1706.
  EXPECT_EQ(list.size(), 4 + 284 * catalogFiles().size());
  EXPECT_EQ(list.substr(0, 1), "L");
}

TEST_F(ServerProtocol, MapScriptSendsALargeListedFilesBlockMapAndNoneForAnyOther) {
  m_server->stop();
  // Above the threshold, so the file gets a map; the five extra bytes leave a remainder at the
  // end.
  const std::string large = patterned(3 * net::kBlockMapThreshold + 5);  // its last block short
  m_dir.write("maps/large.bin", large);
  m_dir.write("maps/small.txt", "small");
  start(m_dir.root() / "maps");

  CurlClient first(url());
  CurlClient second(url());
  const auto list = first.login("1001", kPassword);
  ASSERT_EQ(list.body[0], 'L');
  // The list says that its server has maps, so that a client asks for one.
  EXPECT_NE(std::find(list.headers.begin(), list.headers.end(), std::string(net::kBlockMapsHeader) + ": 1"),
            list.headers.end());
  ASSERT_EQ(second.login("1001", kPassword).body[0], 'L');
  const auto map = first.post("script/map.php", "f=0");
  ASSERT_TRUE(map.transferred);
  EXPECT_EQ(map.status, 200);
  EXPECT_NE(std::find(map.headers.begin(), map.headers.end(), "Content-Type: application/octet-stream"),
            map.headers.end());
  server_test::expectBlockMapOf(map.body, large);
  // Two sessions over the same files must get the same map.
  EXPECT_TRUE(second.post("script/map.php", "f=0").body == map.body);
  // Index 1 is listed but too small to have a map, 2 lies past the end, and the others are no
  // index at all. Each gets the same answer, so a client can treat them alike and do without a
  // map.
  for (const char* body : {"f=1", "f=2", "f=65535", "f=x", "f=-1", "f=", ""}) {
    const auto none = first.post("script/map.php", body);
    EXPECT_EQ(none.status, 404) << body;
    EXPECT_EQ(none.body, "NO MAP\n") << body;
  }

  // Replaced by a copy with a few bytes changed: a new login gets the new
  // map; the first login's list names bytes the server no longer sends.
  std::string changed = large;
  // Five bytes are replaced by five, so the size stays the same and can't give the change away.
  // replace throws if the position lies past the end, so the file must be longer than a million
  // bytes.
  changed.replace(1'000'000, 5, "12345");
  // The copy is written outside the catalog and then renamed over the old file, so the server
  // can't read a half-written one.
  std::filesystem::rename(m_dir.write("staging/large.bin", changed), m_dir.root() / "maps/large.bin");
  CurlClient third(url());
  ASSERT_EQ(third.login("1001", kPassword).body[0], 'L');
  const auto newMap = third.post("script/map.php", "f=0");
  EXPECT_EQ(newMap.status, 200);
  server_test::expectBlockMapOf(newMap.body, changed);
  // The first session's list still describes the old bytes, and a map of the new ones would not
  // fit it.
  EXPECT_EQ(first.post("script/map.php", "f=0").status, 404);
}

TEST_F(ServerProtocol, ManyLoginsOnOneAccountShareOneListAndKeepAFewSessions) {
  // Forty kept-alive connections from this one address.
  m_server->stop();
  // The limit has to exceed the forty connections that the clients below hold open at the same
  // time.
  start(m_dir.root() / "catalog", [](ServerSettings& settings) { settings.limits.connectionsPerAddress = 64; });
  // Held by pointer because CurlClient can't be copied or moved, which a growing vector would
  // need.
  std::vector<std::unique_ptr<CurlClient>> clients;
  for (int i = 0; i < 40; ++i) {
    clients.push_back(std::make_unique<CurlClient>(url()));
    ASSERT_EQ(clients.back()->login("1001", kPassword).body[0], 'L') << i;
  }
  // Each login past the allowed number pushes out an older session of the same serial, so forty
  // logins leave the default number.
  EXPECT_EQ(m_server->sessions().size(), SessionStore::kDefaultPerSerial);
  // Collects the addresses of the lists, not their content: one address means that the sessions
  // share a single snapshot and hold no equal copies.
  std::set<const CatalogSnapshot*> lists;
  for (const auto& client : clients) {
    m_server->sessions().use(client->sessionId(), [&](Session& session) { lists.insert(session.files.get()); });
  }
  EXPECT_EQ(lists.size(), 1u);
  // The oldest session was dropped and the newest kept, so a new login is not the one to suffer.
  EXPECT_FALSE(clients.front()->fetch("0").isFile());
  EXPECT_EQ(clients.back()->fetch("0").body, "BF" + catalogFiles()[0].bytes);
}

TEST_F(ServerProtocol, SlowConnectionsDoNotKeepARealLoginOut) {
  m_server->stop();
  start(m_dir.root() / "catalog", [](ServerSettings& settings) {
    // Two workers would be taken up at once if each slow connection held one, and the limit of one
    // second is well below the time the slow clients are ready to go on.
    settings.limits.workers = 2;
    settings.limits.arrivalLimit = std::chrono::seconds(1);
  });
  // Six connections that each send a byte of their headers every 200 ms,
  // three times as many as there are workers, for up to 20 s.
  std::atomic<bool> loggedIn = false;
  std::vector<std::thread> dribblers;
  for (int i = 0; i < 6; ++i) {
    // The threads use locals of this test by reference, so they must be joined before it returns.
    dribblers.emplace_back([&] {
      RawConnection raw(m_server->port());
      raw.send("POST /script/update.php HTTP/1.1\r\n");
      for (int step = 0; step < 100 && !loggedIn; ++step) {
        // Sending fails once the server has closed the connection, and the thread has nothing left
        // to do.
        if (!raw.send("X")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
  }
  // Gives the slow connections time to get in first; otherwise the login might find the workers
  // idle and prove nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  CurlClient client(url());
  const auto reply = client.login("1001", kPassword);
  // Set before joining, so that the threads stop at their next step and don't run their full time.
  loggedIn = true;
  // Joining comes before the assertions: a failed ASSERT returns from the test, and destroying a
  // thread that is still joinable would end the program.
  for (auto& dribbler : dribblers) dribbler.join();
  ASSERT_TRUE(reply.transferred);
  EXPECT_EQ(reply.body[0], 'L');
}

}  // namespace
}  // namespace server
