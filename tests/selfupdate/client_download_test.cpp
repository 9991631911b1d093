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
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/hex.h"
#include "selfupdate/client_update.h"
#include "tests/selfupdate/release_fixture.h"
#include "tests/support/file_lists.h"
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

// The name a download of `url` stopped after `bytes` is kept under.
std::string keptReleaseName(const std::string& url, size_t bytes) {
  const net::Digest digest = testing_support::md5(url);
  return ".meridax-release-" + platform::hexEncode(digest.data(), digest.size()) + "-" + std::to_string(bytes);
}

// The release's temporaries on the card, kept or not.
std::vector<std::string> releaseTemporaries() {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".meridax-release-")) found.push_back(name);
  }
  return found;
}

// A release download that stops short is kept on the card and the next
// download of the same address asks only for the rest.
class ReleaseResumeTest : public ClientDownloadTest {
 protected:
  enum class Server { Ranges, WholeOnly, RefusesRanges };

  // The first download, cut after `at` bytes: an error, and those bytes
  // kept under the address's name.
  void cutAt(size_t at) {
    offer(clientVerdict(), Reply::cut(release.substr(0, at)));
    run();
    ASSERT_EQ(person.messages, (std::vector<ShownMessage>{{MessageKind::Plain, strings::kDownloadError}}));
    ASSERT_FALSE(fs::exists(update::kNewClientName));
    ASSERT_EQ(downloads().at(0).header("Range"), "");
    ASSERT_EQ(releaseTemporaries(), std::vector<std::string>{keptReleaseName(downloadUrl(), at)});
    ASSERT_TRUE(readFile(keptReleaseName(downloadUrl(), at)) == release.substr(0, at));
    server.clearRequests();
    person.messages.clear();
  }

  // Serves `served` whole, or as a server of `kind` answers a range; the
  // bytes of every body go to `sent`.
  void serve(Server kind) {
    offer(clientVerdict(), Reply{});
    server.on(kDownloadPath, [this, kind](const testing_support::RecordedRequest& request) {
      const std::string range = request.header("Range");
      Reply reply{200, served};
      if (!range.empty() && kind == Server::RefusesRanges) reply = Reply{416, "NO RANGES"};
      if (!range.empty() && kind == Server::Ranges) {
        const size_t start = std::stoul(range.substr(std::string("bytes=").size()));
        reply = Reply{206,
                      served.substr(start),
                      {{"Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(served.size() - 1) +
                                             "/" + std::to_string(served.size())}}};
      }
      sent += reply.body.size();
      return reply;
    });
  }

  std::vector<std::string> rangesAsked() const {
    std::vector<std::string> ranges;
    for (const auto& request : downloads()) ranges.push_back(request.header("Range"));
    return ranges;
  }

  // What one case of a table runs on: a fresh card and window, with no
  // request, message or byte of an earlier case counted.
  struct Fresh {
    testing_support::TempCard card;
    testing_support::RecordingWindow window;
  };
  std::unique_ptr<Fresh> startCase() {
    auto fresh = std::make_unique<Fresh>();
    record.window = &fresh->window;
    server.clearRequests();
    person.messages.clear();
    served = release;
    sent = 0;
    return fresh;
  }

  // The release in place, runnable and to be started, nothing of it kept.
  void expectPlaced(const testing_support::RecordingWindow& window) {
    EXPECT_TRUE(person.messages.empty());
    EXPECT_TRUE(askedToStartTheNewClient(window));
    EXPECT_TRUE(readFile(update::kNewClientName) == release);
    EXPECT_NE(fs::status(update::kNewClientName).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(releaseTemporaries(), std::vector<std::string>{});
  }

  const std::string release = signedRelease(sampleProgram(200 << 10), keys.privateKey());
  std::string served = release;
  size_t sent = 0;
};

TEST_F(ReleaseResumeTest, TheNextDownloadAsksOnlyForTheRest) {
  const size_t oneShort = release.size() - 1;
  const struct {
    const char* what;
    size_t at;
    Server server;
  } cases[] = {
      {"cut in the middle, a server with ranges", 100 << 10, Server::Ranges},
      {"cut one byte short, a server with ranges", oneShort, Server::Ranges},
      {"cut in the middle, a server without ranges", 100 << 10, Server::WholeOnly},
      {"cut one byte short, a server without ranges", oneShort, Server::WholeOnly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto fresh = startCase();
    cutAt(c.at);
    serve(c.server);

    run();

    expectPlaced(fresh->window);
    EXPECT_EQ(rangesAsked(), std::vector<std::string>{"bytes=" + std::to_string(c.at) + "-"});
    EXPECT_EQ(sent, c.server == Server::Ranges ? release.size() - c.at : release.size());
    // The progress is the release's, the kept bytes counted in.
    EXPECT_EQ(update::progressState().total.load(), static_cast<int32_t>(release.size() / 1024));
    EXPECT_EQ(update::progressState().current.load(), static_cast<int32_t>(release.size() / 1024));
  }
}

// Only a part of this address that holds what its name says, reached
// without a link, is taken up; anything else of ours goes and the release
// is fetched whole.
TEST_F(ReleaseResumeTest, APartThatCannotBeTrustedIsRemovedAndTheReleaseFetchedWhole) {
  const std::string part = release.substr(0, 1000);
  const struct {
    const char* what;
    std::function<void(testing_support::TempCard&)> leave;
  } cases[] = {
      {"another address's part",
       [&](auto& c) { c.write(keptReleaseName(server.baseUrl() + "client/older.exe", 1000), part); }},
      {"shorter than its name says", [&](auto& c) { c.write(keptReleaseName(downloadUrl(), 1001), part); }},
      {"a link to a part off the card",
       [&](auto& c) {
         writeFile(c.outside() / "part", part);
         fs::create_symlink(c.outside() / "part", keptReleaseName(downloadUrl(), 1000));
       }},
      {"a temporary no stop flushed",
       [&](auto& c) {
         const std::string kept = keptReleaseName(downloadUrl(), 1000);
         c.write(kept.substr(0, kept.rfind('-')), part);
       }},
  };
  serve(Server::Ranges);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto fresh = startCase();
    c.leave(fresh->card);

    run();

    expectPlaced(fresh->window);
    EXPECT_EQ(rangesAsked(), std::vector<std::string>{""});
    // What a link led to is no file of the card's to change.
    if (fs::exists(fresh->card.outside() / "part")) {
      EXPECT_EQ(readFile(fresh->card.outside() / "part"), part);
    }
  }
}

// A resumed download that does not make a signed release, or a server
// that refuses the range, gets one whole fetch in the same call; only a
// release that fails whole is refused, and then nothing is kept.
TEST_F(ReleaseResumeTest, AResumedDownloadThatFailsIsFetchedWholeOnce) {
  const KeyPair otherKeys;
  const size_t at = 100 << 10;
  const struct {
    const char* what;
    Server server;
    bool alterKeptPart;
    bool releaseChanged;  // the server's release is no longer the one kept
    strings::StringId expected;
  } cases[] = {
      {"a kept part altered on the card", Server::Ranges, true, false, strings::kNoText},
      {"a server that refuses ranges", Server::RefusesRanges, false, false, strings::kNoText},
      {"a release signed by another key now", Server::Ranges, false, true, strings::kDownloadError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto fresh = startCase();
    cutAt(at);
    const std::string kept = keptReleaseName(downloadUrl(), at);
    if (c.alterKeptPart) {
      std::string altered = readFile(kept);
      altered[at / 2] ^= 0x01;
      writeFile(kept, altered);
    }
    if (c.releaseChanged) served = signedRelease(sampleProgram(200 << 10), otherKeys.privateKey());
    serve(c.server);

    run();

    EXPECT_EQ(rangesAsked(), (std::vector<std::string>{"bytes=" + std::to_string(at) + "-", ""}));
    if (c.expected == strings::kNoText) {
      expectPlaced(fresh->window);
    } else {
      EXPECT_EQ(person.messages, (std::vector<ShownMessage>{{MessageKind::Plain, c.expected}}));
      EXPECT_FALSE(askedToStartTheNewClient(fresh->window));
      EXPECT_FALSE(fresh->card.exists(update::kNewClientName));
      EXPECT_EQ(releaseTemporaries(), std::vector<std::string>{});
    }
  }
}

}  // namespace
