// The console on an unregistered device against the reference server: the
// policy accepted, the details from a file, the server's e-mail and its link,
// then an update run that gets the files.

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "server/registration_scripts.h"
#include "server/text_lines.h"
#include "server/update_server.h"
#include "tests/support/temp_card.h"
#include "text/string_table.h"

namespace {

namespace fs = std::filesystem;

TEST(CliRegistrationRun, ChangeUserInfoThenTheLinkThenTheFiles) {
  testing_support::TempCard card;
  card.write("pass.ini", "serial=2001\npass=pw\n");
  const fs::path serverFiles = card.outside();
  fs::create_directories(serverFiles / "catalog");
  std::ofstream(serverFiles / "catalog" / "news.txt") << "hello";
  std::ofstream(serverFiles / "accounts") << "U 2001:pw\n";
  std::ofstream(serverFiles / "owner.txt") << "name=Ann\ncompany=ACME\ndistributor=Shop\naddress1=1 Road\n"
                                              "address2=Town\nphone=1\nfax=2\nemail=ann@example.org\n";
  std::vector<std::string> problems;
  server::ServerSettings settings;
  settings.catalog = serverFiles / "catalog";
  settings.accounts = *server::Accounts::load(serverFiles / "accounts", problems);
  settings.warn = settings.requestLog = [](const std::string&) {};
  server::UpdateServer updateServer(std::move(settings));
  server::addRegistrationScripts(updateServer, {serverFiles / "registrations", serverFiles / "mail"}, problems);
  ASSERT_TRUE(updateServer.start("127.0.0.1", 0));

  const auto runCli = [&](const std::string& arguments, std::string& err) {
    const std::string command = "MERIDAX_SERVER_URL=" + updateServer.url() + " '" MERIDAX_CLI "' " + arguments +
                                " >cli.out 2>cli.err </dev/null";
    const int status = std::system(command.c_str());
    err = card.read("cli.err");
    fs::remove("cli.out");
    fs::remove("cli.err");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string err;
  EXPECT_EQ(
      runCli("--change-user-info --accept-policy --registration '" + (serverFiles / "owner.txt").string() + "'", err),
      0);
  EXPECT_EQ(err, "information: Please check your email for confirmation message and try again\n");

  ASSERT_EQ(std::distance(fs::directory_iterator(serverFiles / "mail"), {}), 1);
  const std::string mail = server::readWholeFile(fs::directory_iterator(serverFiles / "mail")->path()).value();
  std::smatch link;
  ASSERT_TRUE(std::regex_search(mail, link, std::regex("/script/confirm\\.php\\?token=[0-9a-f]{32}")));
  httplib::Client browser("127.0.0.1", updateServer.port());
  const auto confirmed = browser.Get(link[0].str());
  ASSERT_TRUE(confirmed);
  EXPECT_EQ(confirmed->status, 200);

  EXPECT_EQ(runCli("", err), 0);
  EXPECT_EQ(err, "information: Update complete\n");
  EXPECT_EQ(card.read("news.txt"), "hello");
  updateServer.stop();
}

}  // namespace
