// Registration against the reference server: the device's own submission on
// the login's request object, the message file, the link, and a restart in
// between.

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "account/registration.h"
#include "net/update_protocol.h"
#include "platform/ui_language.h"
#include "platform/utf.h"
#include "server/registration_scripts.h"
#include "server/text_lines.h"
#include "server/update_server.h"
#include "server_test_files.h"

namespace server {
namespace {

namespace fs = std::filesystem;

class RegistrationServerTest : public ::testing::Test {
 protected:
  RegistrationServerTest() {
    scratch.write("catalog/a.bin", "file a");
    scratch.write("accounts", "# the demo device\nU 2001:pw\n1001:secret\n");
    start();
  }

  // As meridax-server starts: everything read from the files.
  void start() {
    server.reset();
    std::vector<std::string> problems;
    ServerSettings settings;
    settings.catalog = scratch.root() / "catalog";
    settings.accounts = *Accounts::load(scratch.root() / "accounts", problems);
    settings.warn = settings.requestLog = [](const std::string&) {};
    server = std::make_unique<UpdateServer>(std::move(settings));
    addRegistrationScripts(*server, {scratch.root() / "registrations", scratch.root() / "mail"}, problems);
    ASSERT_TRUE(problems.empty());
    ASSERT_TRUE(server->start("127.0.0.1", 0));
  }

  // The first byte of the update check's reply, the login left on `request`.
  char login(net::HttpRequest& request) {
    request.clearParameters();
    request.addParameter(net::updateCheckBody(u"2001", u"pw", false, false));
    request.setUrl(platform::utf8ToUtf16(server->url()) + std::u16string(net::kUpdateScript));
    if (request.perform() != CURLE_OK || request.reply().empty()) return 0;
    return request.reply()[0];
  }

  std::vector<fs::path> mails() const {
    std::vector<fs::path> files;
    if (fs::exists(scratch.root() / "mail")) {
      for (const auto& entry : fs::directory_iterator(scratch.root() / "mail")) files.push_back(entry.path());
    }
    return files;
  }

  std::string fileText(const fs::path& path) const { return readWholeFile(path.string()).value_or(""); }

  server_test::ScratchDir scratch;
  std::unique_ptr<UpdateServer> server;
  account::RegistrationDetails details{u"Hanako \u5c71\u7530", u"ACME", u"Shop", u"", u"1 Road", u"Town", u"1", u"2",
                                       u"h@example.org"};
};

TEST_F(RegistrationServerTest, StoredMailedConfirmedOnceAndKeptOverARestart) {
  {
    net::HttpRequest request;
    ASSERT_EQ(login(request), 'U');
    EXPECT_EQ(
        account::submitRegistration(request, details, platform::utf8ToUtf16(server->url()), platform::kLangJapanese),
        0);
  }
  EXPECT_EQ(fileText(scratch.root() / "accounts"), "# the demo device\nP 2001:pw\n1001:secret\n");
  const auto sent = mails();
  ASSERT_EQ(sent.size(), 1u);
  const std::string mail = fileText(sent[0]);
  EXPECT_NE(mail.find("To: h@example.org\r\n"), std::string::npos);
  EXPECT_NE(mail.find("Dear Hanako \xE5\xB1\xB1\xE7\x94\xB0,"), std::string::npos);
  std::smatch link;
  ASSERT_TRUE(std::regex_search(mail, link, std::regex("/(script/confirm\\.php\\?token=[0-9a-f]{32})")));

  start();  // nothing lives only in memory
  net::HttpRequest again;
  EXPECT_EQ(login(again), 'P');
  httplib::Client browser("127.0.0.1", server->port());
  const auto first = browser.Get("/" + link[1].str());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  const auto second = browser.Get("/" + link[1].str());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 404);
  net::HttpRequest confirmed;
  EXPECT_EQ(login(confirmed), 'L');
  EXPECT_EQ(fileText(scratch.root() / "accounts"), "# the demo device\n2001:pw\n1001:secret\n");
}

TEST_F(RegistrationServerTest, RefusesWhatIsNoRegistration) {
  const std::string good = "company=00&distributor=00&zip=00&address1=00&address2=00&phone=00&fax=00&email=6100";
  struct Case {
    const char* what;
    std::string body;
  };
  const Case cases[] = {
      {"odd digit count", "name=610&" + good},
      {"no hex", "name=6G00&" + good},
      {"no trailing zero byte", "name=61&" + good},
      {"zero byte inside", "name=610000&" + good},
      {"not UTF-8", "name=C32800&" + good},
      {"line break for the mail's header", "name=610A6200&" + good},
      {"a field missing", good},
      {"empty e-mail", "name=6100&" + good.substr(0, good.size() - 4) + "00"},
  };
  for (const Case& c : cases) {
    net::HttpRequest request;
    ASSERT_EQ(login(request), 'U');
    request.clearParameters();
    request.addParameter(platform::utf8ToUtf16(c.body));
    request.setUrl(platform::utf8ToUtf16(server->url() + "script/register.php"));
    ASSERT_EQ(request.perform(), CURLE_OK) << c.what;
    EXPECT_NE(request.reply(), " Done") << c.what;
  }
  // Without a session the details are not taken either.
  net::HttpRequest stranger;
  stranger.addParameter(platform::utf8ToUtf16("name=6100&" + good));
  stranger.setUrl(platform::utf8ToUtf16(server->url() + "script/register.php"));
  ASSERT_EQ(stranger.perform(), CURLE_OK);
  EXPECT_NE(stranger.reply(), " Done");

  EXPECT_TRUE(mails().empty());
  EXPECT_EQ(fileText(scratch.root() / "accounts"), "# the demo device\nU 2001:pw\n1001:secret\n");
}

}  // namespace
}  // namespace server
