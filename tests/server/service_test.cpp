// meridax-server run as an operator runs it: its own process, options from
// a file, a port already taken, SIGHUP and SIGTERM while a large download is
// in flight, the access log, the health check.

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "meridax_version.h"
#include "selfupdate/release_signature.h"
#include "server/request_log.h"
#include "server/sqlite_store.h"
#include "server/text_lines.h"
#include "server/update_server.h"
#include "server_test_files.h"

namespace server {
namespace {

namespace fs = std::filesystem;
using server_test::ScratchDir;

// Runs the server as a child process, or as an UpdateServer inside the test program, and checks
// what it answers, prints, logs and exits with. The fixture lays out a scratch folder whose paths
// become command-line options or a configuration file. A child's first stdout line gives the base
// URL, so a test reads it before sending requests through libcurl. Stderr goes to a file that the
// tests poll to learn when a signal has taken effect. Tests that read the finished log or restart
// on the same store first wait for the exit status.
constexpr size_t kBigFile = size_t{100} << 20;

// One run of the meridax-server executable; killed at the end of the test
// if it is still running.
class ServerProcess {
 public:
  // Stdout comes back through a pipe, while stderr goes to a file, which can be read again and
  // again while the process runs and after it has ended.
  ServerProcess(std::vector<std::string> args, const fs::path& errFile) {
    int out[2];
    // On failure m_pid and m_out keep their -1, which the destructor takes as nothing to kill and
    // nothing to close.
    if (::pipe(out) != 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(out[1], 1);
      // O_TRUNC empties what an earlier process left in the same file, so text found or counted
      // there comes from this run. Two processes alive at once therefore need two files.
      const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(err, 2);
      ::close(out[0]);
      std::vector<char*> argv{const_cast<char*>(MERIDAX_SERVER)};
      // The pointers lead into this constructor's own copy of the arguments, which lives until
      // execv replaces the process image.
      for (auto& arg : args) argv.push_back(arg.data());
      // execv finds the end of the list by this null pointer. It returns only on failure, and the
      // child then leaves through _exit, which runs none of the exit handlers inherited from the
      // test program and flushes none of its copied buffers.
      argv.push_back(nullptr);
      ::execv(MERIDAX_SERVER, argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent's copy of the write end is closed by now. Were it still open, read would not
    // report the end of output after the child exits, and allOutput would sit out its timeout.
    m_out = out[0];
  }
  ~ServerProcess() {
    // An empty m_status means the child has not been waited for, so its pid is still its own. Once
    // it has been reaped the number may belong to another process and must not be signalled.
    if (m_pid > 0 && !m_status) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) ::close(m_out);
  }

  // The first line on stdout (the base URL), waiting up to 20 s.
  std::string firstLine() {
    std::string line;
    char c;
    // Reading byte by byte leaves whatever follows the newline in the pipe for allOutput. The 20 s
    // start anew for each byte. A timeout, an error or an end before the newline gives an empty
    // string, and the partial line is dropped.
    while (line.find('\n') == std::string::npos) {
      pollfd fd{m_out, POLLIN, 0};
      if (::poll(&fd, 1, 20000) <= 0 || ::read(m_out, &c, 1) != 1) return {};
      line += c;
    }
    line.pop_back();
    return line;
  }

  // Everything on stdout until the process closes it, waiting up to 20 s.
  std::string allOutput() {
    std::string text;
    char buffer[4096];
    for (;;) {
      pollfd fd{m_out, POLLIN, 0};
      // A timeout returns what has arrived so far, so the caller sees it as text that is too
      // short, not as an error.
      if (::poll(&fd, 1, 20000) <= 0) return text;
      const ssize_t got = ::read(m_out, buffer, sizeof buffer);
      if (got <= 0) return text;
      text.append(buffer, static_cast<size_t>(got));
    }
  }

  // To be used before exitStatus has returned a value: after that the pid is reaped and may have
  // been given to another process.
  void signal(int number) const { ::kill(m_pid, number); }

  // The exit status, waiting up to 30 s; nothing when it did not exit.
  std::optional<int> exitStatus() {
    // 3000 rounds of 10 ms make the 30 s. A status found earlier skips the loop, since waitpid can
    // report a child's exit just once.
    for (int i = 0; i < 3000 && !m_status; ++i) {
      int status = 0;
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        // A death by signal becomes 128 plus its number, as shells do it: a server killed by an
        // unhandled SIGTERM (15) gives 143 and cannot pass for a clean exit with 0.
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return m_status;
  }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  std::optional<int> m_status;
};

// libcurl callback for headers and bodies alike; `out` must point to a std::string. Returning a
// number other than the full length would make libcurl abort the transfer.
size_t appendTo(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// `status` stays 0 when no reply came, and `bytes` counts the body as received, including the two
// letters the server puts before a file.
struct Download {
  long status = 0;
  size_t bytes = 0;
  CURLcode result = CURLE_OK;
};

// A POST with the session cookie `cookie`; `onChunk` sees every piece of the
// reply as it arrives and may end the transfer by returning false.
Download post(const std::string& url, const std::string& body, const std::string& cookie,
              const std::function<bool(size_t)>& onChunk, std::string* text = nullptr,
              std::string* setCookie = nullptr) {
  // libcurl hands its callback a single pointer, so this bundles what the callback needs. It
  // points at locals and parameters of post, which outlive the transfer because curl_easy_perform
  // returns only when it is over.
  struct Sink {
    Download* download;
    const std::function<bool(size_t)>* onChunk;
    std::string* text;
  };
  Download download;
  Sink sink{&download, &onChunk, text};
  std::string headers;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // This option also turns the request into a POST, even with an empty body. libcurl takes the
  // length up to the first null byte, so the body must be plain text.
  curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body.c_str());
  if (!cookie.empty()) curl_easy_setopt(curl, CURLOPT_COOKIE, cookie.c_str());
  // Time spent inside `onChunk` counts towards these 60 s, so the waits the tests do there have to
  // stay well below them.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &appendTo);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
  // curl_easy_setopt is variadic and would pass the closure object itself; the plus sign turns the
  // lambda into the plain function pointer libcurl expects.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) -> size_t {
        auto* sink = static_cast<Sink*>(out);
        const size_t n = size * count;
        sink->download->bytes += n;
        if (sink->text) sink->text->append(data, n);
        // The piece is counted and stored before `onChunk` judges it, so a cut transfer still
        // includes its last piece. Returning 0 for it ends the transfer with CURLE_WRITE_ERROR. An
        // empty function accepts everything.
        if (*sink->onChunk && !(*sink->onChunk)(sink->download->bytes)) return 0;
        return n;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  download.result = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &download.status);
  curl_easy_cleanup(curl);
  if (setCookie) {
    std::smatch cookieMatch;
    // Keeps the whole name=value pair, the form in which it is handed back through CURLOPT_COOKIE.
    // Without a match the caller's string is left as it was.
    if (std::regex_search(headers, cookieMatch, std::regex("MERIDAX_SESSION=[0-9a-f]{32}"))) {
      *setCookie = cookieMatch[0].str();
    }
  }
  return download;
}

// A GET's status, its body in `text`.
long getText(const std::string& url, std::string& text) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &appendTo);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &text);
  long status = 0;
  // A failed transfer returns 0, which no HTTP status equals. The body is appended to `text`, so a
  // caller reusing a string has to clear it first.
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  return status;
}

// Sends no cookie, so a login through here starts without a session; pass `cookie` to receive the
// new one. A transfer error shows up just as empty or partial text.
std::string postText(const std::string& url, const std::string& body, std::string* cookie = nullptr) {
  std::string text;
  post(url, body, {}, {}, &text, cookie);
  return text;
}

class Service : public ::testing::Test {
 protected:
  Service() {
    fs::create_directories(scratch.root() / "catalog");
    // Sparse: a large download without filling the disk.
    std::ofstream(scratch.root() / "catalog" / "big.bin").close();
    // resize_file needs an existing file, hence the empty one made first. It then stretches it to
    // 100 * 2^20 = 104857600 bytes that read as zeros.
    fs::resize_file(scratch.root() / "catalog" / "big.bin", kBigFile);
    // Serial and password, the pair the tests log in with as serial=1001&pwd=pw.
    scratch.write("accounts", "1001:pw\n");
    scratch.write("manual.pdf", "%PDF-1.4 manual");
  }

  // Name and value alternate, which writeConfig relies on, and the port's value stands last, where
  // a test overwrites it through back(). Port 0 lets the system pick a free one, so the real port
  // is known only from the URL on stdout.
  std::vector<std::string> baseArgs() const {
    const fs::path root = scratch.root();
    return {"--catalog",  (root / "catalog").string(),  "--accounts", (root / "accounts").string(),
            "--store",    (root / "state.db").string(), "--log-dir",  (root / "logs").string(),
            "--mail-dir", (root / "mail").string(),     "--port",     "0"};
  }
  fs::path errFile() const { return scratch.root() / "stderr"; }
  std::string stderrText() const { return readWholeFile(errFile().string()).value_or(""); }

  // Waits (up to 20 s) for `text` on the server's stderr, `times` times.
  bool waitForStderr(const std::string& text, size_t times = 1) const {
    // Counts occurrences since the process started, not since the call. A test that sends several
    // SIGHUPs must raise `times` with each, or an earlier reload would satisfy the wait at once.
    for (int i = 0; i < 2000; ++i) {
      const std::string log = stderrText();
      size_t seen = 0;
      for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++seen;
      if (seen >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // baseArgs() and `more` as the lines of a configuration file.
  fs::path writeConfig(const std::string& more = {}) const {
    std::string config;
    const auto args = baseArgs();
    for (size_t i = 0; i < args.size(); i += 2) config += args[i].substr(2) + " = " + args[i + 1] + "\n";
    return scratch.write("server.conf", config + more);
  }

  ScratchDir scratch;
};

TEST_F(Service, AnAddressThatCannotBeListenedOnIsAnErrorWithTheSystemsReason) {
  ServerSettings settings;
  settings.catalog = scratch.root() / "catalog";
  settings.warn = settings.requestLog = [](const std::string&) {};
  UpdateServer first(std::move(settings));
  ASSERT_TRUE(first.start("127.0.0.1", 0));

  struct Case {
    std::string host;
    int port;
    std::string reason;
  };
  const Case cases[] = {
      {"127.0.0.1", first.port(), "Address already in use"},
      // TEST-NET-1: an address of no machine, so not of this one.
      {"192.0.2.1", 8731, "Cannot assign requested address"},
  };
  for (const Case& c : cases) {
    auto args = baseArgs();
    // Replaces the port's value while it is still the last element; the host option may be added
    // only afterwards.
    args.back() = std::to_string(c.port);
    args.insert(args.end(), {"--host", c.host});
    ServerProcess second(args, errFile());
    EXPECT_EQ(second.exitStatus(), 1);
    EXPECT_NE(stderrText().find("cannot listen on " + c.host + ":" + std::to_string(c.port) + ": " + c.reason + "\n"),
              std::string::npos)
        << stderrText();
  }
}

TEST_F(Service, OptionsComeFromTheConfigFileAndTheCommandLineWins) {
  {
    ServerProcess version({"--version"}, errFile());
    EXPECT_EQ(version.firstLine(), "meridax-server " MERIDAX_VERSION);
    EXPECT_EQ(version.exitStatus(), 0);
  }
  std::string config = "# as an operator writes it\n";
  const auto args = baseArgs();
  for (size_t i = 0; i < args.size(); i += 2) config += args[i].substr(2) + " = " + args[i + 1] + "\n";
  config += "manual = " + (scratch.root() / "manual.pdf").string() + "\npublic-url = https://update.example.com\n";
  scratch.write("server.conf", config);

  struct Case {
    std::vector<std::string> args;
    std::string manualLink;
  };
  const Case cases[] = {
      {{"--config", (scratch.root() / "server.conf").string()}, "PDF AT: http://update.example.com/manual/manual.pdf"},
      {{"--config", (scratch.root() / "server.conf").string(), "--public-url", "https://other.example/u/"},
       "PDF AT: http://other.example/u/manual/manual.pdf"},
  };
  for (const Case& c : cases) {
    ServerProcess process(c.args, errFile());
    const std::string url = process.firstLine();
    ASSERT_FALSE(url.empty()) << stderrText();
    EXPECT_EQ(postText(url + "script/manual.php", "serial=1001&pwd=pw"), c.manualLink);
    std::string health;
    EXPECT_EQ(getText(url + "healthz", health), 200);
    EXPECT_EQ(health, "ok\n");
    process.signal(SIGTERM);
    EXPECT_EQ(process.exitStatus(), 0);
  }
}

TEST_F(Service, HangUpAddsADeviceWhileADownloadGoesOn) {
  ServerProcess process(baseArgs(), errFile());
  const std::string url = process.firstLine();
  ASSERT_FALSE(url.empty()) << stderrText();
  std::string cookie;
  ASSERT_EQ(postText(url + "script/update.php", "serial=1001&pwd=pw&clientversion=308", &cookie).substr(0, 1), "L");
  // The second serial has no account yet, so its login is refused; the same request answered with
  // a list later proves the reload.
  ASSERT_EQ(postText(url + "script/update.php", "serial=2001&pwd=new&clientversion=308"), "I\n");

  std::string added;
  // The callback runs inside curl_easy_perform, so this download cannot complete until it returns.
  // That keeps the transfer open while the reload and the second login, on a handle of its own,
  // take place.
  const Download download = post(url + "script/get.php", "f=0", cookie, [&](size_t) {
    if (!added.empty()) return true;
    // The transfer has begun; the operator adds a device and reloads.
    std::ofstream(scratch.root() / "accounts", std::ios::app) << "2001:new\n";
    process.signal(SIGHUP);
    added = waitForStderr("reloaded") ? postText(url + "script/update.php", "serial=2001&pwd=new&clientversion=308")
                                      : "no reload";
    return true;
  });
  EXPECT_EQ(added.substr(0, 1), "L") << added;
  EXPECT_EQ(download.result, CURLE_OK);
  EXPECT_EQ(download.status, 200);
  // The server puts the letters "BF" before a file's content, hence 104857600 + 2 bytes.
  EXPECT_EQ(download.bytes, kBigFile + 2);

  process.signal(SIGTERM);
  EXPECT_EQ(process.exitStatus(), 0);
  // The access log: one line for the whole download, with the serial and
  // every byte.
  const std::string log = stderrText();
  std::smatch line;
  ASSERT_TRUE(std::regex_search(
      log, line,
      std::regex("\\n(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z) 127\\.0\\.0\\.1 1001 POST /script/get\\.php "
                 "200 (\\d+) (\\d+)ms(.*)\\n")))
      << log;
  // The logged count also has to exceed the bare file size, because those two letters are part of
  // the reply.
  EXPECT_GT(std::stoull(line[2].str()), kBigFile);
  EXPECT_EQ(line[4].str(), "");  // not aborted
}

TEST_F(Service, TermTakesNoNewConnectionAndLetsTheDownloadFinish) {
  ServerProcess process(baseArgs(), errFile());
  const std::string url = process.firstLine();
  ASSERT_FALSE(url.empty()) << stderrText();
  std::string cookie;
  ASSERT_EQ(postText(url + "script/update.php", "serial=1001&pwd=pw&clientversion=308", &cookie).substr(0, 1), "L");

  bool stopped = false;
  bool refused = false;
  const Download download = post(url + "script/get.php", "f=0", cookie, [&](size_t) {
    if (stopped) return true;
    stopped = true;
    process.signal(SIGTERM);
    // New connections are refused once the server saw the signal.
    for (int i = 0; i < 200 && !refused; ++i) {
      // Only the failure to connect matters here; an HTTP error from a server still accepting
      // connections does not count as refusal. 200 tries with pauses of 50 ms allow about 10 s,
      // within the download's own time limit.
      refused = post(url + "healthz", "", {}, {}).result == CURLE_COULDNT_CONNECT;
      if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  });
  EXPECT_TRUE(refused);
  EXPECT_EQ(download.result, CURLE_OK);
  EXPECT_EQ(download.bytes, kBigFile + 2);
  EXPECT_EQ(process.exitStatus(), 0);
  // The server's own lines carry the access lines' time.
  const std::regex stamped("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z meridax-server: ");
  EXPECT_TRUE(std::regex_search(stderrText(), std::regex(R"(\dZ meridax-server: stopped\n)"))) << stderrText();
  size_t ownLines = 0;
  forEachLine(stderrText(), [&](int, std::string_view line) {
    if (line.find("meridax-server: ") == std::string_view::npos) return;
    ++ownLines;
    // match_continuous ties the match to the start of the line; a plain search would also accept a
    // stamp further along.
    EXPECT_TRUE(std::regex_search(std::string(line), stamped, std::regex_constants::match_continuous)) << line;
  });
  EXPECT_GE(ownLines, 4u);  // listening, catalog, release, stopping, stopped
}

TEST_F(Service, ALoginOutlivesARestartAndKeepsTheListItWasSent) {
  // With big.bin at index 0, this file gets index 1 in the list sent at login.
  scratch.write("catalog/notes.txt", "the notes");
  std::string cookie;
  {
    ServerProcess process(baseArgs(), errFile());
    const std::string url = process.firstLine();
    ASSERT_FALSE(url.empty()) << stderrText();
    ASSERT_EQ(postText(url + "script/update.php", "serial=1001&pwd=pw&clientversion=308", &cookie).substr(0, 1), "L");
    process.signal(SIGTERM);
    ASSERT_EQ(process.exitStatus(), 0);
  }
  // Meanwhile a file that sorts first joins the catalog: index 1 of a new
  // list would be big.bin.
  scratch.write("catalog/a.txt", "new");

  // The same arguments name the same store file, which is how the session from the first run is
  // found again.
  ServerProcess process(baseArgs(), errFile());
  const std::string url = process.firstLine();
  ASSERT_FALSE(url.empty()) << stderrText();
  std::string text;
  // The catalog now sorts as a.txt, big.bin, notes.txt, yet index 1 must still mean notes.txt, as
  // in the list this session was sent.
  EXPECT_EQ(post(url + "script/get.php", "f=1", cookie, {}, &text).status, 200);
  EXPECT_EQ(text, "BFthe notes");
  text.clear();
  // Index -1 ends the session: the next request with the same cookie gets 403.
  EXPECT_EQ(post(url + "script/get.php", "f=-1", cookie, {}, &text).status, 200);
  text.clear();
  EXPECT_EQ(post(url + "script/get.php", "f=1", cookie, {}, &text).status, 403);
  EXPECT_EQ(text, "NO SESSION\n");
}

TEST_F(Service, AnAbortedDownloadIsLoggedAsAborted) {
  // The log callback may run on the server's threads, hence the lock. Mutex and lines are declared
  // before the server, so they are destroyed after it and outlive the callback that uses them.
  std::mutex mutex;
  std::vector<std::string> lines;
  ServerSettings settings;
  settings.catalog = scratch.root() / "catalog";
  std::vector<std::string> problems;
  settings.accounts = Accounts::parse("1001:pw\n", problems);
  settings.warn = [](const std::string&) {};
  settings.requestLog = [&](const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
  };
  UpdateServer server(std::move(settings));
  ASSERT_TRUE(server.start("127.0.0.1", 0));
  std::string cookie;
  ASSERT_EQ(postText(server.url() + "script/update.php", "serial=1001&pwd=pw", &cookie).substr(0, 1), "L");
  // Gives up at the first piece that brings the total to 1 MiB (1048576 bytes) or more.
  const Download cut =
      post(server.url() + "script/get.php", "f=0", cookie, [](size_t bytes) { return bytes < 1 << 20; });
  EXPECT_EQ(cut.result, CURLE_WRITE_ERROR);
  server.stop();  // every line is written once the server has stopped

  std::lock_guard lock(mutex);
  ASSERT_EQ(lines.size(), 2u);
  // The two requests came on two connections, whose lines may be written
  // in either order: the login's first.
  std::ranges::stable_sort(lines, {},
                           [](const std::string& line) { return line.find("/script/get.php") != std::string::npos; });
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("\\S+Z 127\\.0\\.0\\.1 1001 POST /script/update\\.php 200 \\d+ "
                                                    "\\d+ms")))
      << lines[0];
  std::smatch fields;
  ASSERT_TRUE(std::regex_match(
      lines[1], fields, std::regex("\\S+Z 127\\.0\\.0\\.1 1001 POST /script/get\\.php 200 (\\d+) \\d+ms aborted")))
      << lines[1];
  // The server may have sent more than the client took, since the sockets buffer data. The file is
  // far larger than such buffers, so the count still stays below its size.
  EXPECT_LT(std::stoull(fields[1].str()), kBigFile);
}

TEST_F(Service, HangUpAddsReplacesAndWithdrawsTheClientRelease) {
  selfupdate::Fingerprint signer;
  // Counts up from a0; the expected log line spells the same 32 bytes out as a0a1a2 up to bf.
  for (size_t i = 0; i < signer.size(); ++i) signer[i] = static_cast<uint8_t>(0xA0 + i);
  const std::string signedBytes = "a newer client" + selfupdate::encodeTrailer(signer, {});
  const fs::path signedFile = scratch.write("release/signed.exe", signedBytes);
  const fs::path unsignedFile = scratch.write("release/unsigned.exe", "a client without signature");

  ServerProcess process({"--config", writeConfig().string()}, errFile());
  const std::string url = process.firstLine();
  ASSERT_FALSE(url.empty()) << stderrText();
  const std::string download = url + "client/meridax.exe";
  struct Step {
    const char* what;
    std::string config;  // lines after baseArgs()
    std::string line;    // said by the reload
    std::string reply;   // to a client of version 309; "L": the file list
    long status;         // of the download
    std::string body;    // of the download, when 200
  };
  const std::string refused =
      "server.conf line 9: download-url https://x/ cannot be handed out: devices take a client release only from "
      "a reply beginning \"Client Update: http://\" and a manual only from one beginning \"PDF AT: http://\"; give "
      "an http:// address; nothing changed";
  // The steps build on each other in one running process: the refused one expects the release
  // added before it to be still on offer, so their order matters.
  const Step steps[] = {
      {"none at start", "", "no client release", "L", 404, ""},
      {"added", "client = " + signedFile.string() + "\nclient-version = 310\n",
       "client release " + signedFile.string() +
           " (version 310), signed by a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf",
       "Client Update: " + download, 200, signedBytes},
      {"a refused download-url keeps it",
       "client = " + unsignedFile.string() + "\nclient-version = 311\ndownload-url = https://x/\n", refused,
       "Client Update: " + download, 200, signedBytes},
      {"replaced", "client = " + unsignedFile.string() + "\nclient-version = 311\n",
       "client release " + unsignedFile.string() + " (version 311), unsigned", "Client Update: " + download, 200,
       "a client without signature"},
      {"withdrawn", "", "reloaded; catalog offers 1 files; no client release", "L", 404, ""},
  };
  size_t reloads = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // The first step checks the state at start and sends no signal. From the second on, the total
    // of "reload" lines to wait for is one less than the step's number.
    if (reloads++ > 0) {
      writeConfig(step.config);
      process.signal(SIGHUP);
      ASSERT_TRUE(waitForStderr("reload", reloads - 1)) << stderrText();
    }
    // The last step looks for the whole reload line, because "no client release" alone is already
    // in the log from the start.
    EXPECT_TRUE(waitForStderr(step.line)) << stderrText();
    const std::string reply = postText(url + "script/update.php", "serial=1001&pwd=pw&clientversion=309");
    // A file list is recognised by its first letter alone; other replies are compared in full.
    EXPECT_EQ(step.reply == "L" ? reply.substr(0, 1) : reply, step.reply);
    std::string body;
    EXPECT_EQ(getText(download, body), step.status);
    if (step.status == 200) {
      EXPECT_EQ(body, step.body);
    }
  }
  process.signal(SIGTERM);
  EXPECT_EQ(process.exitStatus(), 0);
}

TEST_F(Service, AnAccountsFileThatReadsAsEmptyOnReloadKeepsTheAccounts) {
  ServerProcess process(baseArgs(), errFile());
  const std::string url = process.firstLine();
  ASSERT_FALSE(url.empty()) << stderrText();
  const fs::path accounts = scratch.root() / "accounts";
  struct Case {
    const char* what;
    std::optional<std::string> file;  // none: removed
    std::string said;
  };
  const Case cases[] = {
      {"no account line", "# being rewritten\n", "reload: no account in " + accounts.string()},
      {"unreadable", std::nullopt, "reload: cannot read accounts " + accounts.string()},
  };
  size_t reloads = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.file) {
      scratch.write("accounts", *c.file);
    } else {
      fs::remove(accounts);
    }
    process.signal(SIGHUP);
    // The reload as a whole still completes when the accounts are kept, so "reloaded" appears once
    // per case and the count rises with each.
    ASSERT_TRUE(waitForStderr("reloaded", ++reloads)) << stderrText();
    EXPECT_NE(stderrText().find(c.said + "; the accounts read before stay\n"), std::string::npos) << stderrText();
    EXPECT_EQ(postText(url + "script/update.php", "serial=1001&pwd=pw&clientversion=308").substr(0, 1), "L");
  }
  process.signal(SIGTERM);
  EXPECT_EQ(process.exitStatus(), 0);
}

TEST_F(Service, CheckConfigSaysWhatItWouldServeAndNeverListens) {
  // The port is taken: a check that tried to listen would fail.
  ServerSettings settings;
  settings.catalog = scratch.root() / "catalog";
  settings.warn = settings.requestLog = [](const std::string&) {};
  UpdateServer taken(std::move(settings));
  ASSERT_TRUE(taken.start("127.0.0.1", 0));
  const std::string port = std::to_string(taken.port());
  const fs::path root = scratch.root();
  scratch.write("not-a-database", "just text, long enough to be read as a database header by SQLite...........");

  struct Case {
    const char* what;
    std::string more;  // lines after baseArgs()
    int status;
    std::string out;   // all of stdout
    std::string said;  // on stderr
  };
  const std::string good = "port = " + port +
                           "\npublic-url = https://update.example.com/\nmanual = " + (root / "manual.pdf").string() +
                           "\n";
  const Case cases[] = {
      {"good", good, 0,
       "listen 127.0.0.1:" + port +
           "\n"
           "public URL https://update.example.com/\n"
           "download URL http://update.example.com/\n"
           "accounts " +
           (root / "accounts").string() + ": 1\ncatalog " + (root / "catalog").string() + ": 1 files\nstore " +
           (root / "state.db").string() + " (not there yet: made at start)\nno client release\nmanual " +
           (root / "manual.pdf").string() + " as manual/manual.pdf\nconfiguration ok\n",
       ""},
      {"misspelled key", good + "prot = 1\n", 1, "", "server.conf line 10: unknown key \"prot\"\n"},
      {"no catalog", good + "catalog = " + (root / "none").string() + "\n", 1, "",
       "catalog " + (root / "none").string() + " is not a directory\n"},
      {"no accounts file", good + "accounts = " + (root / "none").string() + "\n", 1, "",
       "cannot read accounts " + (root / "none").string() + "\n"},
      {"store not a database", good + "store = " + (root / "not-a-database").string() + "\n", 1, "",
       "store " + (root / "not-a-database").string() + ": file is not a database\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServerProcess check({"--config", writeConfig(c.more).string(), "--check-config"}, errFile());
    // Reading to the end of output comes before waiting for the exit; a child blocked on a full
    // pipe could not exit. The failing cases expect nothing at all on stdout.
    EXPECT_EQ(check.allOutput(), c.out);
    EXPECT_EQ(check.exitStatus(), c.status);
    if (!c.said.empty()) {
      EXPECT_NE(stderrText().find(c.said), std::string::npos) << stderrText();
    }
    // A check must not create the store, even where the configuration is good and a real start
    // would make it.
    EXPECT_FALSE(fs::exists(root / "state.db"));
  }
}

TEST_F(Service, CheckConfigReadsTheStoreOfARunningServerAndLeavesNothingBehind) {
  const fs::path store = scratch.root() / "state.db";
  const std::string said =
      "store " + store.string() + " (schema " + std::to_string(SqliteStore::schemaVersion()) + ")\n";
  {
    ServerProcess running(baseArgs(), errFile());
    ASSERT_FALSE(running.firstLine().empty()) << stderrText();
    // What the server wrote is still in its log beside the file.
    ASSERT_TRUE(fs::exists(store.string() + "-wal"));
    // Uses a stderr file of its own, since opening the running server's would cut off that
    // server's log.
    ServerProcess check({"--config", writeConfig().string(), "--check-config"}, scratch.root() / "check-stderr");
    EXPECT_NE(check.allOutput().find(said), std::string::npos);
    EXPECT_EQ(check.exitStatus(), 0);
    running.signal(SIGTERM);
    ASSERT_EQ(running.exitStatus(), 0);
  }
  ServerProcess check({"--config", writeConfig().string(), "--check-config"}, errFile());
  EXPECT_NE(check.allOutput().find(said), std::string::npos);
  EXPECT_EQ(check.exitStatus(), 0);
  // With the server stopped, the check is the one process opening the database, so SQLite's side
  // files must be gone after it.
  EXPECT_FALSE(fs::exists(store.string() + "-wal"));
  EXPECT_FALSE(fs::exists(store.string() + "-shm"));
}

}  // namespace
}  // namespace server
