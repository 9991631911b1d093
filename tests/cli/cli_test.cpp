#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "cli/console_person.h"
#include "cli/console_window.h"
#include "tests/support/file_lists.h"
#include "tests/support/read_all.h"
#include "tests/support/temp_card.h"
#include "tests/support/test_server.h"
#include "update/progress_state.h"

namespace {

using platform::MessageKind;
using testing_support::Reply;

using testing_support::readAll;

TEST(ConsolePersonTest, MessagesAreOneLineAndQuestionsTakeTheFixedAnswer) {
  EXPECT_EQ(cli::messageLine(MessageKind::Warning, u"Update failed"), "warning: Update failed");
  EXPECT_EQ(cli::messageLine(MessageKind::Plain, u"a\r\nb\nc"), "plain: a b c");
  EXPECT_EQ(cli::messageLine(MessageKind::Information, u"アップデート完了"), "information: アップデート完了");

  std::FILE* out = std::tmpfile();
  cli::ConsolePerson no(out, false);
  cli::ConsolePerson yes(out, true);
  EXPECT_EQ(no.messageBox(MessageKind::Question, u"Again?"), platform::IDNO);
  EXPECT_EQ(yes.messageBox(MessageKind::Question, u"Again?"), platform::IDYES);
  EXPECT_EQ(no.messageBox(MessageKind::Error, u"Oops"), platform::IDOK);
  EXPECT_NE(no.runAgreementDialog(), platform::IDOK);
  EXPECT_EQ(readAll(out), "question: Again?\nquestion: Again?\nerror: Oops\n");
  std::fclose(out);
}

TEST(ConsolePersonTest, ACauseFollowsItsMessageOnALineOfItsOwn) {
  std::FILE* out = std::tmpfile();
  cli::ConsolePerson person(out, false);
  person.messageBox(MessageKind::Plain, u"Cannot connect to server", platform::Cause("http://h/x", "refused"));
  person.messageBox(MessageKind::Plain, u"Update failed", platform::Cause());
  EXPECT_EQ(readAll(out), "plain: Cannot connect to server\n  http://h/x: refused\nplain: Update failed\n");
  std::fclose(out);
}

TEST(ConsoleWindowTest, PrintsOnlyWhatTheStatusGainedAndReleasesTheWorker) {
  std::FILE* out = std::tmpfile();
  cli::ConsoleWindow window(out);
  auto& progress = update::progressState();
  for (const char16_t* status : {u"Connecting.. \r\n", u"Connecting.. \r\nDownloading a", u"New run\r\n"}) {
    progress.statusText = status;
    update::reportProgress(&window);  // would hang if the window did not release it
  }
  // A report without the handshake (download progress) prints nothing.
  window.postMessage(update::WM_PROGRESS, 0, 0);
  EXPECT_EQ(readAll(out), "Connecting.. \nDownloading aNew run\n");
  std::fclose(out);
}

// The console program end to end, as a person runs it in a card directory.
class CliRunTest : public ::testing::Test {
 protected:
  // `environment`: what env(1) takes before the run's own assignment.
  int runCli(const std::string& arguments, const std::string& environment = "") {
    const std::string command = "env " + environment + " MERIDAX_SERVER_URL=" + server.baseUrl() +
                                " '" MERIDAX_CLI "' " + arguments + " >cli.out 2>cli.err </dev/null";
    const int status = std::system(command.c_str());
    out = card.read("cli.out");
    err = card.read("cli.err");
    std::filesystem::remove("cli.out");
    std::filesystem::remove("cli.err");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  testing_support::TempCard card;
  testing_support::TestServer server;
  std::string out;
  std::string err;
};

TEST_F(CliRunTest, UpdatesTheCardThenFindsItCurrent) {
  card.write("pass.ini", "serial=123456789\r\r\npass=pw\r\r\n");
  const std::string contents = "new firmware";
  const auto entry = testing_support::makeEntry("fw\\image.bin", contents);
  server.reply("/script/update.php", Reply{200, testing_support::buildFileList({entry})});
  server.on("/script/get.php", [&](const testing_support::RecordedRequest& request) {
    return request.body == "f=0" ? Reply{200, "BF" + contents} : Reply{200, "ok"};
  });

  EXPECT_EQ(runCli(""), 0);
  EXPECT_EQ(out, "Connecting to server.. \nDownloading file: fw\\image.bin - 12 bytes: OK\n");
  EXPECT_EQ(err, "information: Update complete\n");
  EXPECT_EQ(card.read("fw/image.bin"), contents);
  EXPECT_EQ(server.requests().at(0).body, "serial=123456789&pwd=pw&notify=1&clientversion=308");

  server.clearRequests();
  EXPECT_EQ(runCli("--no-notify /b"), 0);
  EXPECT_EQ(err, "");  // batch: no success message
  EXPECT_EQ(server.requests().at(0).body, "serial=123456789&pwd=pw&batch=1&clientversion=308");
  EXPECT_EQ(server.requests().size(), 2u);

  EXPECT_EQ(runCli(""), 0);
  EXPECT_EQ(err, "information: Your software is up to date. No update is required at this time\n");
}

TEST_F(CliRunTest, SpeaksTheLanguageTheLocaleChooses) {
  card.write("pass.ini", "serial=123456789\r\r\npass=pw\r\r\n");
  server.reply("/script/update.php", Reply{200, "?"});
  const std::string unset = "-u LANGUAGE -u LC_ALL -u LC_MESSAGES -u LANG ";
  const struct {
    std::string environment;
    std::string message;
    std::string helpHas;
  } cases[] = {
      {unset + "LANG=ja_JP.UTF-8", "メッセージ: 再試行してください。\n", "使い方: meridax-cli"},
      {unset + "LANGUAGE=ja:en LANG=en_US.UTF-8", "メッセージ: 再試行してください。\n", "言語: LANGUAGE"},
      {unset + "LC_ALL=C LANG=ja_JP.UTF-8", "plain: Invalid Response from server\n", "Usage: meridax-cli"},
      {unset + "LANG=de_DE.UTF-8", "plain: Invalid Response from server\n", "Language: Japanese when"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment);
    EXPECT_EQ(runCli("", c.environment), 1);
    EXPECT_EQ(err, c.message + "  " + server.baseUrl() + "script/update.php: HTTP status 200\n");
    EXPECT_EQ(runCli("--help", c.environment), 0);
    EXPECT_NE(out.find(c.helpHas), std::string::npos) << out;
  }
}

TEST_F(CliRunTest, ThePolicyIsAcceptedOnlyByOptionWithoutATerminal) {
  card.write("pass.ini", "serial=1\npass=pw\n");
  server.reply("/script/update.php", Reply{200, "U\n"});
  EXPECT_EQ(runCli(""), 1);
  EXPECT_EQ(err, "warning: Could not complete user registration\n");
  // Accepted, the run goes on to the registration form.
  EXPECT_EQ(runCli("--accept-policy"), 1);
  EXPECT_EQ(err.find("Could not complete user registration"), std::string::npos) << err;
  EXPECT_EQ(err.find("warning: "), std::string::npos) << err;
}

TEST_F(CliRunTest, FailuresAndRefusalsExitNonZero) {
  card.write("pass.ini", "serial=1\npass=pw\n");
  server.reply("/script/update.php", Reply{200, "P?"});
  EXPECT_EQ(runCli(""), 1);
  EXPECT_EQ(err,
            "question: A confirmation email was sent to your address, but you have not confirmed yet. "
            "Do you want to try registration again?\n");
  EXPECT_EQ(runCli("--yes"), 1);
  EXPECT_NE(err.find("warning: Could not complete user registration\n"), std::string::npos);

  EXPECT_EQ(runCli("--frobnicate"), 2);
  EXPECT_NE(err.find("unknown option"), std::string::npos);
  for (const char* bad : {"--stall-timeout", "--stall-timeout -1", "--stall-timeout 1s", "--stall-timeout 604801"}) {
    EXPECT_EQ(runCli(bad), 2) << bad;
    EXPECT_NE(err.find("--stall-timeout needs"), std::string::npos) << bad;
  }

  server.reply("/script/update.php",
               Reply{200, testing_support::buildFileList({testing_support::makeEntry("f", "x")})});
  server.reply("/script/get.php", Reply::stalled("BF"));
  EXPECT_EQ(runCli("--stall-timeout 1"), 1);
  EXPECT_EQ(err, "plain: Download cannot be completed (1)\n  " + server.baseUrl() +
                     "script/get.php: " + curl_easy_strerror(CURLE_OPERATION_TIMEDOUT) +
                     " (Operation too slow. Less than 1 bytes/sec transferred the last 1 seconds)\n"
                     "warning: Update failed\n");
  server.releaseStalls();

  std::filesystem::remove("pass.ini");
  EXPECT_EQ(runCli(""), 1);
  EXPECT_EQ(err, "plain: Need User ID and Password\n");
}

TEST_F(CliRunTest, ManualIsSavedUnderTheProposedNameOrTheGivenFile) {
  card.write("pass.ini", "serial=123456789\r\r\npass=pw\r\r\n");
  const std::string pdf = "%PDF-1.4\n" + std::string(3 * 1024 * 1024, 'm');
  server.reply("/script/manual.php", Reply{200, "PDF AT: " + server.baseUrl() + "docs/Manual_EN.pdf"});
  server.reply("/docs/Manual_EN.pdf", Reply{200, pdf});
  std::filesystem::create_directory("saved");

  EXPECT_EQ(runCli("--manual saved"), 0);
  EXPECT_TRUE(card.read("saved/Manual_EN.pdf") == pdf);
  EXPECT_EQ(server.requests().at(0).body, "serial=123456789&pwd=pw");
  // Not a terminal: the figures come on lines of their own, the last one
  // at the end of the download.
  EXPECT_TRUE(out.starts_with("Connecting to server.. \nDownloading user manual...\n")) << out;
  EXPECT_NE(out.find("\n3072/3072 KiB\n"), std::string::npos) << out;
  EXPECT_EQ(err, "");

  // An existing file is kept unless --yes says otherwise.
  card.write("mine.pdf", "my own notes");
  EXPECT_EQ(runCli("--manual mine.pdf"), 1);
  EXPECT_EQ(card.read("mine.pdf"), "my own notes");
  EXPECT_NE(err.find("question: mine.pdf already exists."), std::string::npos) << err;
  EXPECT_EQ(runCli("--manual mine.pdf --yes"), 0) << err;
  EXPECT_TRUE(card.read("mine.pdf") == pdf);
}

TEST_F(CliRunTest, ManualFailuresExitNonZero) {
  card.write("pass.ini", "serial=123456789\r\r\npass=pw\r\r\n");
  std::filesystem::create_directory("saved");
  server.reply("/script/manual.php", Reply{200, "no manual for you"});
  EXPECT_EQ(runCli("--manual saved"), 1);
  EXPECT_EQ(err, "plain: Invalid Response from server\n  " + server.baseUrl() + "script/manual.php: HTTP status 200\n");

  // A name from the server that is not a plain file name is not joined to
  // the folder, whatever it points to.
  server.reply("/script/manual.php", Reply{200, "PDF AT: " + server.baseUrl() + "x/.."});
  server.reply("/x/..", Reply{200, "%PDF"});
  EXPECT_EQ(runCli("--manual saved --yes"), 1);
  EXPECT_NE(err.find("cannot be used"), std::string::npos) << err;
  EXPECT_TRUE(std::filesystem::is_empty("saved"));

  EXPECT_EQ(runCli("--manual"), 2);
  EXPECT_NE(err.find("--manual needs"), std::string::npos);
}

// Ctrl-C or a SIGTERM in the middle of a file: the console takes its
// temporary with it, and the card keeps the old file whole.
TEST_F(CliRunTest, AnInterruptedRunLeavesNoTemporaryBehind) {
  card.write("pass.ini", "serial=123456789\r\r\npass=pw\r\r\n");
  card.write("maps/a.map", "old map");
  const std::string contents(200000, 'm');
  const auto entry = testing_support::makeEntry("maps\\a.map", contents);
  server.reply("/script/update.php", Reply{200, testing_support::buildFileList({entry})});
  server.on("/script/get.php", [&](const testing_support::RecordedRequest& request) {
    return request.body == "f=0" ? Reply::stalled("BF" + contents.substr(0, 50000)) : Reply{200, "bye"};
  });
  const auto temporaries = [] {
    std::vector<std::string> names;
    for (const auto& file : std::filesystem::directory_iterator("maps")) {
      if (file.path().filename().string().starts_with(".meridax-download-")) names.push_back(file.path().string());
    }
    return names;
  };

  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    server.clearRequests();
    const std::string url = "MERIDAX_SERVER_URL=" + server.baseUrl();
    char* const argv[] = {const_cast<char*>(MERIDAX_CLI), nullptr};
    char* const envp[] = {const_cast<char*>(url.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, MERIDAX_CLI, &actions, nullptr, argv, envp), 0);
    posix_spawn_file_actions_destroy(&actions);

    // The file was asked for and its temporary made; part of it arrived.
    const auto asked = [&] {
      for (const auto& request : server.requests()) {
        if (request.body == "f=0") return true;
      }
      return false;
    };
    bool midFile = false;
    for (int i = 0; i < 1000 && !midFile; ++i) {
      midFile = asked() && temporaries().size() == 1;
      if (!midFile) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(midFile);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(pid, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
    EXPECT_EQ(card.read("maps/a.map"), "old map");
  }
  server.releaseStalls();
}

}  // namespace
