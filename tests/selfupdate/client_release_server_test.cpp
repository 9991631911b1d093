// The reference server offering a client release, met by the real update job.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/utf.h"
#include "selfupdate/client_update.h"
#include "server/client_scripts.h"
#include "server/server_options.h"
#include "server/update_server.h"
#include "tests/selfupdate/release_fixture.h"
#include "tests/support/recording_window.h"
#include "tests/support/scripted_person.h"
#include "tests/support/temp_card.h"
#include "tests/support/temp_folder.h"
#include "text/string_table.h"
#include "update/client_names.h"
#include "update/update_job.h"

namespace {

using namespace selfupdate_testing;
using platform::MessageKind;
using testing_support::ShownMessage;

// Account 1001 with password "pw" logs in; this build posts clientversion 308.
struct Login {
  const char* what;
  const char* account = "1001:pw";  // line of the accounts file
  std::u16string password = u"pw";
  // One above the posted 308, so a row that leaves this alone offers a newer client; a row with
  // 308 offers nothing.
  long releaseVersion = 309;
  bool newClient = false;  // 'C', and the release downloaded
  // Empty means the run must show no message at all.
  std::vector<ShownMessage> messages = {};
};

TEST(ClientReleaseServer, OffersTheReleaseToOlderClientsWithAGoodLogin) {
  const KeyPair keys;
  const std::string release = signedRelease(sampleProgram(20000), keys.privateKey());
  // Each row names only what differs from the defaults. Designated initializers must keep the
  // order in which the fields are declared.
  const Login logins[] = {
      {.what = "older client", .newClient = true},
      {.what = "older client, unregistered account", .account = "U 1001:pw", .newClient = true},
      {.what = "same version", .releaseVersion = 308, .messages = {{MessageKind::Information, strings::kUpToDate}}},
      {.what = "wrong password",
       .password = u"wrong",
       .messages = {{MessageKind::Plain, strings::kIncorrectCredentials}}},
  };
  for (const Login& login : logins) {
    SCOPED_TRACE(login.what);
    // Folder, server, card and window are made anew for each row, so a client downloaded in one
    // row cannot satisfy or spoil the file check of the next.
    testing_support::TempFolder files("meridax-server");
    files.write("catalog/readme.txt", "read me");
    const auto releaseFile = files.write("release/meridax.exe", release);
    std::vector<std::string> problems;
    server::ServerSettings settings;
    settings.catalog = files.root() / "catalog";
    settings.accounts = server::Accounts::parse(login.account, problems);
    settings.requestLog = [](const std::string&) {};
    server::UpdateServer server(std::move(settings));
    // The port is 0, so the system picks a free one; the address is therefore read from url() only
    // after start() has succeeded.
    server::addClientScripts(server, server::ClientRelease{releaseFile, login.releaseVersion});
    ASSERT_TRUE(server.start("127.0.0.1", 0));

    testing_support::TempCard card;
    // The same bytes as the catalog's readme.txt, which leaves the card with nothing to fetch: the
    // row with equal versions ends in kUpToDate.
    card.write("readme.txt", "read me");
    testing_support::ScriptedPerson person;
    testing_support::RecordingWindow window;
    update::JobRecord record;
    record.window = &window;
    record.serialNumber = u"1001";
    record.password = login.password;
    // The job trusts the public half of the pair that signed the release above, so the downloaded
    // file passes its signature check.
    update::JobServices services{person, platform::utf8ToUtf16(server.url()), nullptr,
                                 selfupdate::clientUpdateTrusting(keys.publicKey())};
    update::runUpdateJob(record, services);

    EXPECT_EQ(person.messages, login.messages);
    // Checked both ways: a refused login or an equal version must leave no client file behind.
    EXPECT_EQ(card.exists(update::kNewClientName), login.newClient);
    if (login.newClient) {
      EXPECT_EQ(card.read(update::kNewClientName), release);
    }
  }
}

TEST(ClientReleaseServer, PostedVersionsAndOptions) {
  EXPECT_EQ(server::postedClientVersion("308"), 308);
  EXPECT_EQ(server::postedClientVersion(""), 0);
  // The middle character is the letter O. The whole text counts as 0 instead of being read as 3 up
  // to the letter.
  EXPECT_EQ(server::postedClientVersion("3O8"), 0);
  EXPECT_EQ(server::postedClientVersion("-5"), 0);
  // Too many digits for a 64-bit long. The result must stay large, since falling back to 0 would
  // make this client look older than the release.
  EXPECT_GT(server::postedClientVersion("99999999999999999999999"), 999999999);

  // Puts the catalog and accounts options first, so that the outcome depends on the client options
  // under test.
  const auto parse = [](std::vector<std::string> extra, std::string& error) {
    std::vector<std::string> args{"--catalog", "c", "--accounts", "a"};
    args.insert(args.end(), extra.begin(), extra.end());
    server::ServerOptions options;
    const auto result = server::parseOptions(args, options, error);
    return std::make_pair(result, std::move(options));
  };
  std::string error;
  const auto [both, options] = parse({"--client", "new.exe", "--client-version", "309"}, error);
  EXPECT_EQ(both, server::ParseResult::Run);
  EXPECT_EQ(options.clientFile, "new.exe");
  EXPECT_EQ(options.clientVersion, 309);
  EXPECT_EQ(parse({"--client", "new.exe"}, error).first, server::ParseResult::Error);
  // Reads the text left by the parse just above, so it has to come before the next call, which is
  // given the same string.
  EXPECT_EQ(error, "--client and --client-version go together");
  EXPECT_EQ(parse({"--client-version", "309"}, error).first, server::ParseResult::Error);
  EXPECT_EQ(parse({"--client", "new.exe", "--client-version", "0"}, error).first, server::ParseResult::Error);
}

}  // namespace
