// Registration against the reference server: the device's own submission on
// the login's request object, the message file, the link's page and its
// button, a restart in between; registrations racing for one serial, the
// hourly limit, and a confirmed device changing its details.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>

#include "account/registration.h"
#include "net/update_protocol.h"
#include "platform/ui_language.h"
#include "platform/utf.h"
#include "server/registration_scripts.h"
#include "server/sqlite_store.h"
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

  // As meridax-server starts: the accounts file read into the store on disk.
  void start(size_t perHour = 5) {
    server.reset();
    std::vector<std::string> problems;
    ServerSettings settings;
    settings.catalog = scratch.root() / "catalog";
    std::string error;
    settings.store = SqliteStore::open(scratch.root() / "state.db", error);
    ASSERT_TRUE(settings.store) << error;
    settings.accounts = *Accounts::load(scratch.root() / "accounts", problems);
    settings.registrationsPerHour = perHour;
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

  // The confirmation link's path and query in `mail`; empty when none.
  static std::string linkIn(const std::string& mail) {
    std::smatch link;
    if (!std::regex_search(mail, link, std::regex("/script/confirm\\.php\\?token=([0-9a-f]{32})"))) return {};
    return link[0].str();
  }
  static std::string tokenOf(const std::string& link) { return link.substr(link.size() - 32); }

  // The owner's press of the page's button.
  int pressConfirm(const std::string& token) {
    httplib::Client browser("127.0.0.1", server->port());
    const auto reply = browser.Post("/script/confirm.php", "token=" + token, "application/x-www-form-urlencoded");
    return reply ? reply->status : 0;
  }

  static std::string hexOf(std::string_view text) {
    std::string hex;
    for (unsigned char c : text) {
      hex += "0123456789abcdef"[c >> 4];
      hex += "0123456789abcdef"[c & 15];
    }
    return hex;
  }

  // Rows of a table of the store, read as the sqlite3 shell would.
  long long rowsOf(const char* table) const {
    sqlite3* db = nullptr;
    long long rows = -1;
    if (sqlite3_open_v2((scratch.root() / "state.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* count = nullptr;
      const std::string sql = std::string("SELECT count(*) FROM ") + table;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &count, nullptr) == SQLITE_OK && sqlite3_step(count) == SQLITE_ROW) {
        rows = sqlite3_column_int64(count, 0);
      }
      sqlite3_finalize(count);
    }
    sqlite3_close(db);
    return rows;
  }

  // A raw login and registration with the fields the device sends, on a
  // connection of its own; the reply's status and body.
  std::pair<int, std::string> registerAs(const std::string& serial, const std::string& password,
                                         const std::string& email) {
    httplib::Client device("127.0.0.1", server->port());
    const auto login = device.Post("/script/update.php", "serial=" + serial + "&pwd=" + password + "&clientversion=308",
                                   "application/x-www-form-urlencoded");
    if (!login) return {0, "no login"};
    std::string cookie = login->get_header_value("Set-Cookie");
    cookie = cookie.substr(0, cookie.find(';'));
    const std::string body =
        "name=6100&company=00&distributor=00&zip=00&address1=00&address2=00&phone=00&fax=00&email=" + hexOf(email) +
        "00&lang=0";
    const auto reply =
        device.Post("/script/register.php", {{"Cookie", cookie}}, body, "application/x-www-form-urlencoded");
    if (!reply) return {0, "no reply"};
    return {reply->status, reply->body};
  }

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
  // The operator's file is never rewritten: the state is in the store.
  EXPECT_EQ(fileText(scratch.root() / "accounts"), "# the demo device\nU 2001:pw\n1001:secret\n");
  const auto sent = mails();
  ASSERT_EQ(sent.size(), 1u);
  const std::string mail = fileText(sent[0]);
  EXPECT_NE(mail.find("To: h@example.org\r\n"), std::string::npos);
  EXPECT_NE(mail.find("Dear Hanako \xE5\xB1\xB1\xE7\x94\xB0,"), std::string::npos);
  const std::string link = linkIn(mail);
  ASSERT_FALSE(link.empty()) << mail;
  EXPECT_NE(mail.find(server->url() + link.substr(1)), std::string::npos) << mail;

  start();  // nothing lives only in memory
  net::HttpRequest again;
  EXPECT_EQ(login(again), 'P');
  httplib::Client browser("127.0.0.1", server->port());
  // Opening the link, as a mail scanner would, only shows the page with the
  // button; it confirms nothing.
  for (int open = 0; open < 2; ++open) {
    const auto page = browser.Get(link);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<form method=\"post\" action=\"confirm.php\">"), std::string::npos) << page->body;
    EXPECT_NE(page->body.find("value=\"" + tokenOf(link) + "\""), std::string::npos) << page->body;
  }
  net::HttpRequest stillWaiting;
  EXPECT_EQ(login(stillWaiting), 'P');

  EXPECT_EQ(pressConfirm(tokenOf(link)), 200);
  EXPECT_EQ(pressConfirm(tokenOf(link)), 404);
  const auto usedPage = browser.Get(link);
  ASSERT_TRUE(usedPage);
  EXPECT_EQ(usedPage->status, 404);
  net::HttpRequest confirmed;
  EXPECT_EQ(login(confirmed), 'L');
  start();
  net::HttpRequest afterRestart;
  EXPECT_EQ(login(afterRestart), 'L');
}

TEST_F(RegistrationServerTest, TwoRegistrationsOfOneSerialAtOnceAreBothTakenAndKeptOnce) {
  // Two sessions of one device send their details in the same instant,
  // round after round; each is its own transaction.
  for (int round = 0; round < 10; ++round) {
    std::pair<int, std::string> first, second;
    std::thread other([&] { first = registerAs("2001", "pw", "a@example.org"); });
    second = registerAs("2001", "pw", "b@example.org");
    other.join();
    EXPECT_EQ(first, std::make_pair(200, std::string(" Done"))) << "round " << round;
    EXPECT_EQ(second, std::make_pair(200, std::string(" Done"))) << "round " << round;
    start(1000);  // a fresh hourly allowance, the same store
  }
  EXPECT_EQ(rowsOf("registrations"), 1);
  const auto kept = server->store().details("2001");
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->ends_with("email=" + hexOf("a@example.org") + "00") ||
              kept->ends_with("email=" + hexOf("b@example.org") + "00"))
      << *kept;
  net::HttpRequest registered;
  EXPECT_EQ(login(registered), 'P');
}

TEST_F(RegistrationServerTest, ASerialRegistersOnlySoOftenAnHour) {
  start(2);
  EXPECT_EQ(registerAs("2001", "pw", "a@example.org").second, " Done");
  EXPECT_EQ(registerAs("2001", "pw", "a@example.org").second, " Done");
  // Refused as a device that may not register is: the client shows its
  // failure, and no mail goes out.
  const size_t mailed = mails().size();
  EXPECT_EQ(registerAs("2001", "pw", "a@example.org"), std::make_pair(403, std::string("NOT REGISTRABLE\n")));
  EXPECT_EQ(mails().size(), mailed);
  // Another device has its own allowance.
  EXPECT_EQ(registerAs("1001", "secret", "c@example.org").second, " Done");
}

TEST_F(RegistrationServerTest, AConfirmedDeviceKeepsItsFilesWhenItsDetailsChange) {
  ASSERT_EQ(registerAs("2001", "pw", "a@example.org").second, " Done");
  ASSERT_EQ(mails().size(), 1u);
  ASSERT_EQ(pressConfirm(tokenOf(linkIn(fileText(mails()[0])))), 200);

  // Same address, other details: no mail, still confirmed.
  ASSERT_EQ(registerAs("2001", "pw", "a@example.org").second, " Done");
  EXPECT_EQ(mails().size(), 1u);
  net::HttpRequest sameAddress;
  EXPECT_EQ(login(sameAddress), 'L');

  // A new address: a mail to it, and the device still gets its files before
  // and after the new address is confirmed.
  for (const auto& old : mails()) fs::remove(old);
  ASSERT_EQ(registerAs("2001", "pw", "new@example.org").second, " Done");
  ASSERT_EQ(mails().size(), 1u);
  const std::string mail = fileText(mails()[0]);
  EXPECT_NE(mail.find("To: new@example.org\r\n"), std::string::npos) << mail;
  net::HttpRequest newAddress;
  EXPECT_EQ(login(newAddress), 'L');
  EXPECT_EQ(pressConfirm(tokenOf(linkIn(mail))), 200);
  net::HttpRequest afterConfirm;
  EXPECT_EQ(login(afterConfirm), 'L');

  // An account the file lists as getting its files is confirmed already.
  for (const auto& old : mails()) fs::remove(old);
  ASSERT_EQ(registerAs("1001", "secret", "c@example.org").second, " Done");
  EXPECT_EQ(mails().size(), 1u);  // its first address
  httplib::Client device("127.0.0.1", server->port());
  const auto list = device.Post("/script/update.php", "serial=1001&pwd=secret&clientversion=308",
                                "application/x-www-form-urlencoded");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->body.substr(0, 1), "L");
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
  net::HttpRequest still;
  EXPECT_EQ(login(still), 'U');
}

}  // namespace
}  // namespace server
