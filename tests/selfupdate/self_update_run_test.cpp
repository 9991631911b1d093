// The self-update as an owner meets it: real processes on a temporary card,
// a client release signed with this build's own key, the recording server.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/selfupdate/release_fixture.h"
#include "tests/support/file_lists.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_card.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_server.h"
#include "update/client_names.h"

extern char** environ;

namespace {

using namespace selfupdate_testing;
using testing_support::RecordedRequest;
using testing_support::Reply;
namespace fs = std::filesystem;

// The limits only keep a broken run from hanging the suite.
bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Runs `program` in the working directory and waits for it; its exit code,
// or nothing when it did not end by itself in time (it is killed then).
std::optional<int> runToEnd(const fs::path& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
  int status = 0;
  const bool ended = waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return std::nullopt;
  }
  return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
}

// The processes running from a memory copy started as `startedAs` (their
// argv[0]), as the new client of a self-update runs.
std::vector<pid_t> processesStartedAs(const fs::path& startedAs) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
    if (error || !exe.native().starts_with("/memfd:")) continue;
    std::ifstream commandLine(entry.path() / "cmdline", std::ios::binary);
    std::string first;
    if (std::getline(commandLine, first, '\0') && first == startedAs.native()) {
      found.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return found;
}

class SelfUpdateRun : public ::testing::Test {
 protected:
  void SetUp() override {
    buildKey = buildSigningKey();
    if (buildKey.empty()) GTEST_SKIP() << "this build trusts a maker's key, whose private half is not here";
    environment.set("MERIDAX_SERVER_URL", server.baseUrl());
    card.write("pass.ini", "serial=123456789\r\r\npass=secret\r\r\n");
    server.reply("/client/meridax.exe", Reply{200, release});
  }
  std::string clientVerdict() const { return "Client Update: " + server.baseUrl() + "client/meridax.exe"; }
  std::vector<std::string> updateChecks() const {
    std::vector<std::string> bodies;
    for (const auto& request : server.requests()) {
      if (request.path == "/script/update.php") bodies.push_back(request.body);
    }
    return bodies;
  }

  selfupdate::ReleaseKey buildKey;
  std::string release;  // what the server offers as the new client
  testing_support::TempCard card;
  testing_support::TestServer server;
  testing_support::ScopedEnvironment environment;
};

TEST_F(SelfUpdateRun, BatchRunStartsTheSignedClientWhichSwapsAndUpdatesByItself) {
  // The card's client is this build; the new one is a signed copy of it.
  const std::string program = readFile(MERIDAX_EXE);
  release = signedRelease(program, buildKey);
  server.reply("/client/meridax.exe", Reply{200, release});
  card.write(update::kClientName, program);
  fs::permissions(update::kClientName, fs::perms::owner_all);

  const std::string news = "news for the card";
  std::atomic<int> checks{0};
  server.on("/script/update.php", [&](const RecordedRequest&) {
    // Only the first check asks for a new client.
    return checks++ == 0 ? Reply{200, clientVerdict()}
                         : Reply{200, testing_support::buildFileList({testing_support::makeEntry("news.txt", news)})};
  });
  server.on("/script/get.php", [&](const RecordedRequest& request) {
    return request.body == "f=0" ? Reply{200, "BF" + news} : Reply{200, "bye"};
  });

  // First run, unattended: it gets 'C', downloads, starts the new client and
  // ends by itself.
  EXPECT_EQ(runToEnd(card.root() / update::kClientName, {"/b"}), 0);

  // Second run: the new client swaps the executables and updates the card
  // without a click, then waits with its window open.
  // It runs from the checked bytes in memory, as the card's new client.
  const fs::path client = fs::canonical(card.root()) / update::kNewClientName;
  const bool finished = waitUntil([&] {
    const auto requests = server.requests();
    return !requests.empty() && requests.back().body == "f=-1" && card.read(update::kClientName) == release &&
           !card.exists(update::kNewClientName) && !card.exists(update::kOldClientName);
  });
  const std::vector<pid_t> second = processesStartedAs(client);
  for (pid_t pid : second) kill(pid, SIGTERM);
  EXPECT_TRUE(waitUntil([&] { return processesStartedAs(client).empty(); }, std::chrono::seconds(20)));
  ASSERT_TRUE(finished) << "the second run did not finish its update";
  EXPECT_EQ(second.size(), 1u) << "the new client runs, its window open";

  EXPECT_EQ(card.read(update::kClientName), release);
  EXPECT_FALSE(card.exists(update::kNewClientName));
  EXPECT_FALSE(card.exists(update::kOldClientName));
  EXPECT_EQ(card.read("news.txt"), news);
  // The first check is the batch run's; the new client was started with
  // "/e" and its card alone, so its own check is not a batch one.
  EXPECT_EQ(updateChecks(), (std::vector<std::string>{
                                "serial=123456789&pwd=secret&notify=1&batch=1&clientversion=308",
                                "serial=123456789&pwd=secret&notify=1&clientversion=308",
                            }));
}

TEST_F(SelfUpdateRun, ConsoleDownloadsAndVerifiesButNeverStartsTheNewClient) {
  // A script, so that a start would leave a trace on the card.
  release = signedRelease("#!/bin/sh\ntouch started\nexit 0\n", buildKey);
  server.reply("/client/meridax.exe", Reply{200, release});
  server.reply("/script/update.php", Reply{200, clientVerdict()});

  const auto runCli = [&](std::string& out, std::string& err) {
    const int status = std::system("'" MERIDAX_CLI "' >cli.out 2>cli.err </dev/null");
    out = card.read("cli.out");
    err = card.read("cli.err");
    fs::remove("cli.out");
    fs::remove("cli.err");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string out, err;
  EXPECT_EQ(runCli(out, err), 3);
  EXPECT_EQ(err, "");
  const std::string folder = fs::canonical(card.root()).string();
  EXPECT_EQ(out, "Card: " + folder +
                     "\n"
                     "Connecting to server.. \nDownloading client udate... \n"
                     "Signature of new_meridax.exe: valid signature of key " +
                     selfupdate::fingerprintHex(buildKey.fingerprint()) +
                     "\n"
                     "A newer program is available. It waits on the card as " +
                     folder +
                     "/new_meridax.exe, its signature verified; this program does not replace itself or start it.\n"
                     "To finish the update, start it in the card root: cd '" +
                     folder + "' && ./new_meridax.exe /e\n");
  EXPECT_EQ(card.read(update::kNewClientName), release);
  EXPECT_FALSE(card.exists("started"));

  // An unsigned client is refused and deleted.
  server.reply("/client/meridax.exe", Reply{200, "#!/bin/sh\ntouch started\n"});
  EXPECT_EQ(runCli(out, err), 1);
  EXPECT_EQ(err,
            "meridax-cli: Error downloading data\n  new_meridax.exe: no signature: the file does not end in a "
            "signature trailer\n");
  EXPECT_NE(out.find("Signature of new_meridax.exe: no signature"), std::string::npos) << out;
  EXPECT_FALSE(card.exists(update::kNewClientName));
  EXPECT_FALSE(card.exists("started"));
}

// A copy installed on the computer, given the card: the new client is left
// on the card, verified, and nothing is started, swapped or replaced, even
// when the installed copy is started with "e".
TEST_F(SelfUpdateRun, AnInstalledCopyNeverReplacesItselfOrTheCardsClient) {
  release = signedRelease("#!/bin/sh\ntouch started\nexit 0\n", buildKey);
  server.reply("/client/meridax.exe", Reply{200, release});
  server.reply("/script/update.php", Reply{200, clientVerdict()});
  card.write(update::kClientName, "the card's own program");
  testing_support::TempFolder bin("meridax-bin");
  const fs::path installed = bin.root() / "meridax";
  fs::copy_file(MERIDAX_EXE, installed);
  const std::string installedBytes = readFile(installed);
  environment.set("QT_QPA_PLATFORM", "offscreen");

  EXPECT_EQ(runToEnd(installed, {"--card", card.root().string(), "/b"}), 0);
  EXPECT_EQ(card.read(update::kNewClientName), release);
  EXPECT_EQ(card.read(update::kClientName), "the card's own program");
  EXPECT_EQ(readFile(installed), installedBytes);

  card.write("current.bin", "already here");
  server.reply("/script/update.php",
               Reply{200, testing_support::buildFileList({testing_support::makeEntry("current.bin", "already here")})});
  server.reply("/script/get.php", Reply{200, "bye"});
  EXPECT_EQ(runToEnd(installed, {"--card", card.root().string(), "/e", "/b"}), 0);
  EXPECT_EQ(card.read(update::kClientName), "the card's own program");
  EXPECT_EQ(card.read(update::kNewClientName), release);
  EXPECT_FALSE(card.exists(update::kOldClientName));
  EXPECT_FALSE(card.exists("started"));
  EXPECT_EQ(readFile(installed), installedBytes);
  EXPECT_EQ(updateChecks().size(), 2u);
}

}  // namespace
