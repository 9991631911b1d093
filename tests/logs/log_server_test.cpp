// The reference server's log scripts: where uploads are stored, and what is
// refused. Driven with a plain HTTP client, so that requests the program never
// builds (traversing names, missing parts, no cookie) can be sent too; the
// first test runs the program's whole update job against the server.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/utf.h"
#include "server/log_scripts.h"
#include "server/replies.h"
#include "server/update_server.h"
#include "tests/support/recording_window.h"
#include "tests/support/scripted_person.h"
#include "tests/support/temp_card.h"
#include "update/update_job.h"

namespace logs_test {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder, a running server and a client. Catalog and store sit
// side by side under one root, so an upload that climbs out of the store into that root still
// shows up in storedFiles(). Members are destroyed in reverse order: first the client, then the
// server, and the folder they use last.
class LogServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    serverHome.write("catalog/data/f.bin", "fresh");
    std::vector<std::string> problems;
    server::ServerSettings settings;
    settings.catalog = serverHome.root() / "catalog";
    settings.accounts = server::Accounts::parse("K310-0001:secret\nK310-0002:other\n", problems);
    settings.warn = [](const std::string&) {};
    settings.requestLog = [](const std::string&) {};
    updateServer = std::make_unique<server::UpdateServer>(std::move(settings));
    // The scripts are added before start(), so no request can arrive while they are absent. Port 0
    // lets the system pick a free port; port() tells the client which one it was.
    server::addLogScripts(*updateServer, store());
    ASSERT_TRUE(updateServer->start("127.0.0.1", 0));
    http = std::make_unique<httplib::Client>("127.0.0.1", updateServer->port());
  }
  void TearDown() override { updateServer->stop(); }

  fs::path store() const { return serverHome.root() / "store"; }

  // The session cookie of an accepted update check ("" when refused).
  std::string login(const std::string& serial, const std::string& password) {
    // The values go into the body unescaped, so callers must pass serials and passwords without
    // form characters such as "&" or "%".
    const auto reply = http->Post("/script/update.php", "serial=" + serial + "&pwd=" + password + "&clientversion=308",
                                  "application/x-www-form-urlencoded");
    if (!reply || reply->status != 200 || reply->body.empty() || reply->body[0] != 'L') return {};
    const std::string setCookie = reply->get_header_value("Set-Cookie");
    // Only the name=value pair goes back in a Cookie header: "id=abc; Path=/" becomes "id=abc".
    // Without a semicolon, find() gives npos and the whole value is kept.
    return setCookie.substr(0, setCookie.find(';'));
  }

  // Returns the HTTP status, or -1 when no reply came, which matches none of the expected
  // statuses. The directory is sent as it stands, with "&", "=" and NUL bytes unescaped.
  int announce(const std::string& cookie, const std::string& dir) {
    httplib::Headers headers;
    if (!cookie.empty()) headers.emplace("Cookie", cookie);
    const auto reply = http->Post("/script/logsetdir.php", headers, "dir=" + dir, "application/x-www-form-urlencoded");
    return reply ? reply->status : -1;
  }

  int upload(const std::string& cookie, const std::string& name, const std::string& content = "LOG",
             bool withName = true) {
    httplib::Headers headers;
    if (!cookie.empty()) headers.emplace("Cookie", cookie);
    // The file part carries a fixed filename that differs from the name part, so a stored
    // "one.log" proves that the server files by the name part. Leaving that part out is a
    // different request from sending it empty.
    httplib::MultipartFormDataItems items{{"file", content, "upload.bin", "application/octet-stream"}};
    if (withName) items.push_back({"name", name, "", ""});
    const auto reply = http->Post("/script/logupload.php", headers, items);
    return reply ? reply->status : -1;
  }

  // Every file the server's side holds outside its catalog, with contents.
  std::vector<std::string> storedFiles() const {
    std::vector<std::string> files;
    // The walk starts at the root rather than at the store, to catch files that landed beside it.
    // The prefix test drops the seeded catalog, and sorting makes the result independent of the
    // order in which the file system lists entries.
    for (const auto& entry : fs::recursive_directory_iterator(serverHome.root())) {
      const std::string name = entry.path().lexically_relative(serverHome.root()).generic_string();
      if (entry.is_regular_file() && name.rfind("catalog/", 0) != 0) {
        files.push_back(name + " " + serverHome.read(name));
      }
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  testing_support::TempCard serverHome;
  std::unique_ptr<server::UpdateServer> updateServer;
  std::unique_ptr<httplib::Client> http;
};

using Files = std::vector<std::string>;

TEST_F(LogServerTest, AnUpdateRunFilesTheCardsLogsUnderSerialAndDirectory) {
  testing_support::TempCard card;
  card.write("logs/boot.log", "B");
  card.write("logs/2013/sys.log", "S");
  card.write("logs/2013/old/x.log", "X");
  card.write("logs/\xe6\x97\xa5\xe8\xaa\x8c/\xe3\x83\xad\xe3\x82\xb0.txt", "J");
  testing_support::RecordingWindow window;
  testing_support::ScriptedPerson person;
  update::JobRecord record;
  record.window = &window;
  record.serialNumber = u"K310-0001";
  record.password = u"secret";
  // The log folder is looked for beside this path. The program file itself is never created on the
  // card.
  record.programPath = platform::utf8ToUtf16((card.root() / "meridax.exe").native());
  record.batchFlag = true;
  update::JobServices services{person, platform::utf8ToUtf16(updateServer->url()), nullptr, nullptr};

  EXPECT_EQ(update::runUpdateJob(record, services).outcome, update::JobOutcome::Completed);

  // "logs/" is gone from the stored names and the serial stands in its place. The order is
  // bytewise, so the UTF-8 directory, starting with 0xE6, comes after "boot.log".
  EXPECT_EQ(storedFiles(), (Files{
                               "store/K310-0001/2013/old/x.log X",
                               "store/K310-0001/2013/sys.log S",
                               "store/K310-0001/boot.log B",
                               "store/K310-0001/\xe6\x97\xa5\xe8\xaa\x8c/\xe3\x83\xad\xe3\x82\xb0.txt J",
                           }));
  EXPECT_FALSE(card.exists("logs"));
  EXPECT_EQ(card.read("data/f.bin"), "fresh");
}

// The two sessions are interleaved on purpose. The second uploads root.log after the first has
// announced a directory but before announcing its own, so the file must land directly under the
// second serial.
TEST_F(LogServerTest, EachLoginFilesUnderItsOwnSerialAndLastAnnouncedDirectory) {
  const std::string first = login("K310-0001", "secret");
  const std::string second = login("K310-0002", "other");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());

  EXPECT_EQ(announce(first, "a b&c=d/e"), 200);
  EXPECT_EQ(upload(second, "root.log", "2"), 200);
  EXPECT_EQ(upload(first, "one.log", "1"), 200);
  EXPECT_EQ(announce(second, "x"), 200);
  EXPECT_EQ(upload(second, "one.log", "2x"), 200);
  EXPECT_EQ(upload(second, "one.log", "2x again"), 200);  // a resent file replaces the old copy

  EXPECT_EQ(storedFiles(), (Files{
                               "store/K310-0001/a b&c=d/e/one.log 1",
                               "store/K310-0002/root.log 2",
                               "store/K310-0002/x/one.log 2x again",
                           }));
}

// Values that would leave the serial's folder somewhere, or name nothing.
const std::vector<std::string> kBadDirectories = {
    "..",
    "../x",
    "../../escaped",
    "/abs",
    "a//b",
    "a/",
    "a/./b",
    "a/../../escaped",
    "a\\b",
    "..\\..\\escaped",
    "c:",
    "c:/x",
    std::string("a\0b", 3),
    std::string(1025, 'd'),
};
// Unlike a directory, a name may not be empty or contain a slash. The explicit length 3 keeps the
// NUL inside the string, and 1025 is one byte over the limit.
const std::vector<std::string> kBadNames = {
    "",
    ".",
    "..",
    "../escaped.log",
    "../../escaped.log",
    "a/b.log",
    "a\\b.log",
    "..\\..\\escaped.log",
    "c:escaped.log",
    std::string("a\0b", 3),
    std::string(1025, 'n'),
};

TEST_F(LogServerTest, DirectoriesAndNamesThatLeaveTheSerialsFolderAreRefused) {
  const std::string cookie = login("K310-0001", "secret");
  ASSERT_FALSE(cookie.empty());

  for (const std::string& dir : kBadDirectories) {
    EXPECT_EQ(announce(cookie, dir), 400) << dir;
    // Files after a refused announcement would land in the wrong place.
    EXPECT_EQ(upload(cookie, "f.log"), 409) << dir;
  }
  // This lifts the 409 state, so the 400s that follow are caused by the names alone.
  EXPECT_EQ(announce(cookie, "good"), 200);
  for (const std::string& name : kBadNames) EXPECT_EQ(upload(cookie, name), 400) << name;
  EXPECT_EQ(upload(cookie, "", "LOG", false), 400);
  EXPECT_TRUE(storedFiles().empty());

  // A value of exactly 1024 bytes is taken.
  const std::string longest = std::string(255, 'a') + "/" + std::string(255, 'b') + "/" + std::string(255, 'c') + "/" +
                              std::string(254, 'd') + "/e";
  // 3 * 255 + 254 bytes of names, three slashes and "/e" make 1024. The value is split up because
  // common file systems allow at most 255 bytes in one name.
  ASSERT_EQ(longest.size(), 1024u);
  EXPECT_EQ(announce(cookie, longest), 200);
  EXPECT_EQ(upload(cookie, "f.log"), 200);
  EXPECT_EQ(storedFiles(), (Files{"store/K310-0001/" + longest + "/f.log LOG"}));
}

TEST_F(LogServerTest, WithoutALiveSessionNothingIsStored) {
  const std::string ended = login("K310-0001", "secret");
  ASSERT_FALSE(ended.empty());
  httplib::Headers headers{{"Cookie", ended}};
  // This request ends the session; the 403s below depend on it.
  const auto bye = http->Post("/script/get.php", headers, "f=-1", "application/x-www-form-urlencoded");
  ASSERT_TRUE(bye);

  // No cookie, a cookie that was valid until just now, and a well-named one with an invented value
  // must all get the same 403, ahead of any judgement on the directory or name.
  for (const std::string& cookie :
       {std::string(), ended, std::string(server::kSessionCookie) + "=0123456789abcdef0123456789abcdef"}) {
    EXPECT_EQ(announce(cookie, "x"), 403) << cookie;
    EXPECT_EQ(upload(cookie, "f.log"), 403) << cookie;
  }
  EXPECT_TRUE(storedFiles().empty());
}

TEST(LogServerNames, AreSingleComponentsOnEveryPlatform) {
  for (const std::string& name : kBadNames) EXPECT_FALSE(server::isLogName(name)) << name;
  // Only "." and ".." are special: three dots and a leading dot are ordinary names.
  for (const char* name : {"sys.log", ".hidden", "...", "a b&c=d", "\xe3\x83\xad"}) {
    EXPECT_TRUE(server::isLogName(name)) << name;
  }
  for (const std::string& dir : kBadDirectories) EXPECT_FALSE(server::logDirectory(dir)) << dir;
  // An empty directory is accepted and means the serial's own folder, whereas an empty name is
  // refused.
  EXPECT_EQ(server::logDirectory(""), fs::path());
  EXPECT_EQ(server::logDirectory("2013/old"), fs::path("2013") / "old");
}

}  // namespace
}  // namespace logs_test
