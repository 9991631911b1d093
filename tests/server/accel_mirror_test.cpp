// Fetches handed to nginx: the reply names the mirror's copy and carries no
// bytes, the copy is the file behind its marker, written once, and a file
// changed since it was listed, or a fetch that names a range, is sent by the
// server itself.

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <tuple>

#include "server/text_lines.h"
#include "server/update_server.h"
#include "server_test_files.h"

namespace server {
namespace {

class AccelFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(scratch.root() / "catalog");
    std::ofstream(scratch.root() / "catalog" / "a.bin") << "first bytes";
    std::vector<std::string> problems;
    ServerSettings settings;
    settings.catalog = scratch.root() / "catalog";
    settings.accounts = Accounts::parse("1001:pw\n", problems);
    settings.accelRoot = "/accel/";
    settings.accelMirror = scratch.root() / "mirror";
    server = std::make_unique<UpdateServer>(std::move(settings));
    ASSERT_TRUE(server->start("127.0.0.1", 0));
  }

  // The session cookie of a new login; empty when there was none.
  std::string login() {
    httplib::Client client("127.0.0.1", server->port());
    const auto reply = client.Post("/script/update.php", "serial=1001&pwd=pw", "application/x-www-form-urlencoded");
    if (!reply) return {};
    const std::string cookie = reply->get_header_value("Set-Cookie");
    return cookie.substr(0, cookie.find(';'));
  }
  // The first file, fetched in the login `cookie` (with a Range header when
  // `range` is not empty): status, body and the X-Accel-Redirect header.
  std::tuple<int, std::string, std::string> fetch(const std::string& cookie, const std::string& range = {}) {
    httplib::Client client("127.0.0.1", server->port());
    httplib::Headers headers{{"Cookie", cookie}};
    if (!range.empty()) headers.emplace("Range", range);
    const auto reply = client.Post("/script/get.php", headers, "f=0", "application/x-www-form-urlencoded");
    if (!reply) return {0, "", ""};
    return {reply->status, reply->body, reply->get_header_value("X-Accel-Redirect")};
  }

  server_test::ScratchDir scratch;
  std::unique_ptr<UpdateServer> server;
};

TEST_F(AccelFetch, NamesTheMirrorsCopyWhichHoldsTheMarkedFile) {
  const auto [status, body, uri] = fetch(login());
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "");
  ASSERT_EQ(uri.rfind("/accel/", 0), 0u) << uri;
  EXPECT_EQ(readWholeFile((scratch.root() / "mirror" / uri.substr(7)).string()), "BFfirst bytes");
  // Nothing else is left in the folder, no temporary among it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.root() / "mirror"), {}), 1);

  // The catalog changes: the next login's fetch names a copy of its own.
  std::ofstream(scratch.root() / "catalog" / "a.bin") << "second, longer bytes";
  server->catalog().scan();
  const auto [nextStatus, nextBody, newer] = fetch(login());
  EXPECT_EQ(nextStatus, 200);
  EXPECT_NE(newer, uri);
  EXPECT_EQ(readWholeFile((scratch.root() / "mirror" / newer.substr(7)).string()), "BFsecond, longer bytes");
}

TEST_F(AccelFetch, AFileChangedSinceItWasListedIsSentByTheServer) {
  const std::string cookie = login();
  ASSERT_FALSE(cookie.empty());
  std::filesystem::remove_all(scratch.root() / "mirror");
  std::ofstream(scratch.root() / "catalog" / "a.bin") << "changed in place";
  const auto [status, body, uri] = fetch(cookie);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(uri, "");
  EXPECT_EQ(body, "BFchanged in place");
}

TEST_F(AccelFetch, AFetchThatNamesARangeIsSentByTheServer) {
  const std::string cookie = login();
  ASSERT_FALSE(cookie.empty());
  struct Case {
    std::string range;
    int status;
    std::string body;
  };
  // nginx would cut the copy, marker and all, to the range, taken or not.
  const Case cases[] = {
      {"bytes=6-", 206, "BFbytes"}, {"bytes=5-9", 206, "BF byte"}, {"bytes=9-5", 200, "BFfirst bytes"}};
  for (const Case& c : cases) {
    const auto [status, body, uri] = fetch(cookie, c.range);
    EXPECT_EQ(status, c.status) << c.range;
    EXPECT_EQ(body, c.body) << c.range;
    EXPECT_EQ(uri, "") << c.range;
  }
}

}  // namespace
}  // namespace server
