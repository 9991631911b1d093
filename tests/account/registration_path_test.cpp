// An unregistered device from the first login to its first files, against
// the reference server: policy and form, the server's message, its link, and
// the update run after it.

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

#include "account/change_user_info.h"
#include "platform/ui_language.h"
#include "platform/utf.h"
#include "server/registration_scripts.h"
#include "server/text_lines.h"
#include "server/update_server.h"
#include "tests/support/recording_window.h"
#include "tests/support/scripted_person.h"
#include "tests/support/temp_card.h"
#include "text/string_table.h"
#include "update/update_job.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

TEST(RegistrationPath, UnregisteredDeviceRegistersConfirmsAndUpdates) {
  TempCard card;
  const fs::path serverFiles = card.outside();
  fs::create_directories(serverFiles / "catalog");
  std::ofstream(serverFiles / "catalog" / "news.txt") << "hello";
  std::ofstream(serverFiles / "accounts") << "U 2001:pw\n";
  std::vector<std::string> problems;
  server::ServerSettings settings;
  settings.catalog = serverFiles / "catalog";
  settings.accounts = *server::Accounts::load(serverFiles / "accounts", problems);
  settings.warn = settings.requestLog = [](const std::string&) {};
  server::UpdateServer updateServer(std::move(settings));
  server::addRegistrationScripts(updateServer, {serverFiles / "registrations", serverFiles / "mail"}, problems);
  ASSERT_TRUE(updateServer.start("127.0.0.1", 0));
  const std::u16string baseUrl = platform::utf8ToUtf16(updateServer.url());

  ScriptedPerson person;
  person.agreementResult = platform::IDOK;
  person.registration = [&](net::HttpRequest* request, int32_t* result) {
    *result = account::submitRegistration(
        *request, {u"Ann", u"ACME", u"Shop", u"", u"1 Road", u"Town", u"1", u"2", u"ann@example.org"}, baseUrl,
        platform::kLangEnglishUS);
    return platform::IDOK;
  };
  account::ChangeUserInfoServices services{person, baseUrl, nullptr, nullptr};
  EXPECT_TRUE(account::runChangeUserInfo({u"2001", u"pw", true}, services));

  ASSERT_EQ(std::distance(fs::directory_iterator(serverFiles / "mail"), {}), 1);
  const std::string mail = server::readWholeFile(fs::directory_iterator(serverFiles / "mail")->path()).value();
  std::smatch link;
  ASSERT_TRUE(std::regex_search(mail, link, std::regex("/script/confirm\\.php\\?token=[0-9a-f]{32}")));
  httplib::Client browser("127.0.0.1", updateServer.port());
  const auto confirmed = browser.Get(link[0].str());
  ASSERT_TRUE(confirmed);
  EXPECT_EQ(confirmed->status, 200);

  RecordingWindow window;
  update::JobRecord record;
  record.window = &window;
  record.serialNumber = u"2001";
  record.password = u"pw";
  update::JobServices jobServices{person, baseUrl, nullptr, nullptr};
  EXPECT_EQ(update::runUpdateJob(record, jobServices), update::JobResult::Completed);
  EXPECT_EQ(card.read("news.txt"), "hello");
  EXPECT_EQ(person.messages.back().text, strings::lookup(strings::kUpdateComplete));
  updateServer.stop();
}

}  // namespace
}  // namespace testing_support
