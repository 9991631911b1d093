// The update job meeting a 'C' verdict: the new client's download, its
// signature check, and the request to start it; against the recording server
// on a temporary card.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "selfupdate/client_update.h"
#include "tests/selfupdate/release_fixture.h"
#include "tests/support/recording_window.h"
#include "tests/support/scripted_person.h"
#include "tests/support/temp_card.h"
#include "tests/support/test_server.h"
#include "text/string_table.h"
#include "update/client_names.h"
#include "update/progress_state.h"
#include "update/update_job.h"

namespace {

using namespace selfupdate_testing;
using platform::MessageKind;
using testing_support::Reply;
using testing_support::ShownMessage;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kDownloadPath = "/client/meridax.exe";

class ClientDownloadTest : public ::testing::Test {
 protected:
  ClientDownloadTest() {
    record.window = &window;
    record.serialNumber = u"123456789";
    record.password = u"secret";
    record.programPath = (card.root() / update::kClientName).u16string();
  }

  // update.php answers `verdict` and starts a session; the release is
  // served at kDownloadPath.
  void offer(const std::string& verdict, const Reply& release) {
    server.reply("/script/update.php", Reply{200, verdict, {{"Set-Cookie", "sid=42; Path=/"}}});
    server.reply(kDownloadPath, release);
  }
  std::string downloadUrl() const { return server.baseUrl() + (kDownloadPath + 1); }
  std::string clientVerdict() const { return "Client Update: " + downloadUrl(); }

  void run() {
    update::JobServices services{person, server.baseUrl16(), nullptr,
                                 selfupdate::clientUpdateTrusting(keys.publicKey())};
    update::runUpdateJob(record, services);
  }

  static bool askedToStartTheNewClient(const testing_support::RecordingWindow& window) {
    const auto posted = window.posted();
    return std::count(posted.begin(), posted.end(), testing_support::PostedMessage{update::WM_RESTART_OR_CLOSE, 1}) ==
           1;
  }
  std::vector<testing_support::RecordedRequest> downloads() const {
    std::vector<testing_support::RecordedRequest> found;
    for (const auto& request : server.requests()) {
      if (request.path == kDownloadPath) found.push_back(request);
    }
    return found;
  }

  KeyPair keys;
  testing_support::TempCard card;
  testing_support::TestServer server;
  testing_support::ScriptedPerson person;
  testing_support::RecordingWindow window;
  update::JobRecord record;
};

TEST_F(ClientDownloadTest, SignedClientIsWrittenWithItsRunBitAndStarted) {
  // A client left by an earlier attempt is overwritten.
  card.write(update::kNewClientName, "stale client");
  const std::string release = signedRelease(sampleProgram(5000), keys.privateKey());
  offer(clientVerdict(), Reply{200, release});
  update::progressState().total.store(77);

  run();

  EXPECT_TRUE(person.messages.empty());
  EXPECT_EQ(card.read(update::kNewClientName), release);
  EXPECT_NE(fs::status(update::kNewClientName).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_TRUE(askedToStartTheNewClient(window));
  // The status is replaced, not added to, and the counters hold KiB.
  EXPECT_EQ(window.lastStatus(), strings::lookup(strings::kDownloadingClient));
  EXPECT_EQ(update::progressState().total.load(), static_cast<int32_t>(release.size() / 1024));
  EXPECT_EQ(update::progressState().current.load(), static_cast<int32_t>(release.size() / 1024));

  // A plain GET of the address, without the login's cookies.
  const auto got = downloads();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].body, "");
  EXPECT_EQ(got[0].cookie, "");
  EXPECT_EQ(server.requests().size(), 2u) << "no end-of-session request after a client update";
}

TEST_F(ClientDownloadTest, WithoutAContentLengthTheProgressTotalIsZero) {
  const std::string release = signedRelease(sampleProgram(9000), keys.privateKey());
  Reply chunked{200, release};
  chunked.chunked = true;
  offer(clientVerdict(), chunked);

  run();

  EXPECT_TRUE(askedToStartTheNewClient(window));
  EXPECT_EQ(card.read(update::kNewClientName), release);
  EXPECT_EQ(update::progressState().total.load(), 0);
  EXPECT_EQ(update::progressState().current.load(), static_cast<int32_t>(release.size() / 1024));
}

TEST_F(ClientDownloadTest, AClientThatFailsLeavesNothingAndStartsNothing) {
  const KeyPair otherKeys;
  const std::string program = sampleProgram(3000);
  const std::string release = signedRelease(program, keys.privateKey());
  std::string changed = release;
  changed[100] ^= 0x20;

  struct Case {
    const char* what;
    std::string verdict;  // empty: the proper 'C' reply
    Reply download;
    strings::StringId expected;  // shown plain
    bool downloaded;
    bool runnableClientBefore = false;  // one from an earlier attempt
  };
  const Case cases[] = {
      {"unsigned", "", Reply{200, program}, strings::kDownloadError, true},
      {"unsigned, over a verified one from before", "", Reply{200, program}, strings::kDownloadError, true, true},
      {"signed by another key", "", Reply{200, signedRelease(program, otherKeys.privateKey())}, strings::kDownloadError,
       true},
      {"one byte changed", "", Reply{200, changed}, strings::kDownloadError, true},
      {"trailer cut short", "", Reply{200, release.substr(0, release.size() - 20)}, strings::kDownloadError, true},
      {"empty body", "", Reply{200, ""}, strings::kDownloadError, true},
      {"an error page, whatever its status", "", Reply{404, "not found"}, strings::kDownloadError, true},
      {"cut connection", "", Reply::cut(release.substr(0, 1000)), strings::kDownloadError, true},
      {"the address alone", "Client Update: http://", Reply{200, release}, strings::kDownloadError, false},
      {"prefix one byte short", "Client Update: http:/", Reply{200, release}, strings::kInvalidResponse, false},
      {"another scheme", "Client Update: file:///etc/passwd", Reply{200, release}, strings::kInvalidResponse, false},
      {"two bytes", "C!", Reply{200, release}, strings::kInvalidResponse, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempCard caseCard;
    if (c.runnableClientBefore) {
      caseCard.write(update::kNewClientName, release);
      fs::permissions(update::kNewClientName, fs::perms::owner_exec, fs::perm_options::add);
    }
    server.clearRequests();
    person.messages.clear();
    testing_support::RecordingWindow caseWindow;
    record.window = &caseWindow;
    offer(c.verdict.empty() ? clientVerdict() : c.verdict, c.download);

    run();

    EXPECT_EQ(person.messages, (std::vector<ShownMessage>{{MessageKind::Plain, c.expected}}));
    EXPECT_FALSE(askedToStartTheNewClient(caseWindow));
    EXPECT_EQ(downloads().size(), c.downloaded ? 1u : 0u);
    EXPECT_FALSE(caseCard.exists(update::kNewClientName));
  }
}

TEST_F(ClientDownloadTest, ClientFileThatCannotBeCreatedIsReportedWithTheSystemsCode) {
  fs::create_directory(update::kNewClientName);
  offer(clientVerdict(), Reply{200, signedRelease(sampleProgram(100), keys.privateKey())});

  run();

  EXPECT_EQ(person.messages, (std::vector<ShownMessage>{{MessageKind::Plain, u"Cannot create file (21)"}}));  // EISDIR
  EXPECT_FALSE(askedToStartTheNewClient(window));
  EXPECT_TRUE(fs::is_directory(update::kNewClientName));
}

TEST_F(ClientDownloadTest, BatchRunAsksToStartTheNewClientBeforeItAsksToClose) {
  record.batchFlag = true;
  offer(clientVerdict(), Reply{200, signedRelease(sampleProgram(100), keys.privateKey())});
  update::JobServices services{person, server.baseUrl16(), nullptr, selfupdate::clientUpdateTrusting(keys.publicKey())};

  update::updateThreadProc(std::make_unique<update::JobRecord>(record), services);

  std::vector<testing_support::PostedMessage> closing;
  for (const auto& posted : window.posted()) {
    if (posted.message != update::WM_PROGRESS) closing.push_back(posted);
  }
  EXPECT_EQ(closing,
            (std::vector<testing_support::PostedMessage>{
                {update::WM_RESTART_OR_CLOSE, 1}, {update::WM_JOB_FINISHED, 0}, {update::WM_RESTART_OR_CLOSE, 0}}));
}

// What the window starts is the bytes whose signature it checked: a name
// replaced, or the file rewritten in place, after the check changes
// nothing, and a name that is no signed regular file of the card starts
// nothing.
TEST_F(ClientDownloadTest, StartsTheVerifiedBytesWhateverBecomesOfTheFileAfterwards) {
  const auto script = [](const char* word) {
    return std::string("#!/bin/sh\necho ") + word + " \"$@\" >started-by\nexit 0\n";
  };
  const std::string cardPath = fs::current_path().string();
  const struct {
    const char* what;
    std::function<void()> afterTheCheck;
    bool sameInode;  // the card's file is still the one that was checked, its bytes changed
  } changes[] = {
      {"another file takes the name",
       [&] {
         writeFile("swapped-in", script("replaced"));
         fs::permissions("swapped-in", fs::perms::owner_all);
         fs::rename("swapped-in", update::kNewClientName);
       },
       false},
      // The same inode, as a writer on the card would leave it.
      {"the file is rewritten in place",
       [&] {
         const auto before = fs::status(update::kNewClientName).permissions();
         std::ofstream(update::kNewClientName, std::ios::binary | std::ios::trunc) << script("rewritten");
         ASSERT_EQ(fs::status(update::kNewClientName).permissions(), before);
       },
       true},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.what);
    fs::remove("started-by");
    writeFile(update::kNewClientName, signedRelease(script("checked"), keys.privateKey()));
    fs::permissions(update::kNewClientName, fs::perms::owner_all);
    const auto inode = [] {
      struct stat info {};
      ::stat(update::kNewClientName, &info);
      return info.st_ino;
    };
    const ino_t checkedInode = inode();

    EXPECT_TRUE(selfupdate::startVerifiedClient(keys.publicKey(), change.afterTheCheck));
    for (int i = 0; i < 500 && card.read("started-by").empty(); ++i) std::this_thread::sleep_for(10ms);
    // Told its card, as it has no file on it.
    EXPECT_EQ(card.read("started-by"), "checked /e --card " + cardPath + "\n");
    EXPECT_EQ(inode() == checkedInode, change.sameInode);
  }

  struct Case {
    const char* what;
    std::function<void()> prepare;
  };
  const KeyPair otherKeys;
  const Case refused[] = {
      {"unsigned", [&] { writeFile(update::kNewClientName, script("unsigned")); }},
      {"another key",
       [&] { writeFile(update::kNewClientName, signedRelease(script("other"), otherKeys.privateKey())); }},
      {"a link to a signed file",
       [&] {
         writeFile("signed", signedRelease(script("linked"), keys.privateKey()));
         fs::permissions("signed", fs::perms::owner_all);
         fs::create_symlink("signed", update::kNewClientName);
       }},
      {"missing", [] {}},
  };
  for (const Case& c : refused) {
    fs::remove("started-by");
    fs::remove(update::kNewClientName);
    c.prepare();
    if (fs::exists(update::kNewClientName)) fs::permissions(update::kNewClientName, fs::perms::owner_all);
    EXPECT_FALSE(selfupdate::startVerifiedClient(keys.publicKey())) << c.what;
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(card.exists("started-by")) << c.what;
  }
}

}  // namespace
