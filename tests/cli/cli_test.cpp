#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/console_output.h"
#include "cli/console_person.h"
#include "cli/console_window.h"
#include "cli/transfer_figures.h"
#include "meridax_version.h"
#include "platform/control_escapes.h"
#include "platform/hex.h"
#include "platform/sealed_copy.h"
#include "platform/utf.h"
#include "tests/support/file_lists.h"
#include "tests/support/flat_json.h"
#include "tests/support/read_all.h"
#include "tests/support/temp_card.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_server.h"
#include "update/pipelined_md5.h"
#include "update/progress_state.h"
#include "update/temporary_names.h"

extern char** environ;

namespace {

using platform::MessageKind;
using testing_support::Reply;

using testing_support::readAll;

TEST(ConsolePersonTest, MessagesAreOneLineAndQuestionsTakeTheFixedAnswer) {
  EXPECT_EQ(cli::messageLine(MessageKind::Warning, u"Update failed"), "warning: Update failed");
  EXPECT_EQ(cli::messageLine(MessageKind::Plain, u"a\r\nb\nc"), "meridax-cli: a b c");
  EXPECT_EQ(cli::messageLine(MessageKind::Information, u"アップデート完了"), "note: アップデート完了");

  std::FILE* out = std::tmpfile();
  cli::ConsolePerson no(out, false);
  cli::ConsolePerson yes(out, true);
  EXPECT_EQ(no.show({MessageKind::Question, u"Again?"}), platform::IDNO);
  EXPECT_EQ(yes.show({MessageKind::Question, u"Again?"}), platform::IDYES);
  EXPECT_EQ(no.show({MessageKind::Error, u"Oops"}), platform::IDOK);
  EXPECT_NE(no.runAgreementDialog(), platform::IDOK);
  EXPECT_EQ(readAll(out), "question: Again?\nquestion: Again?\nerror: Oops\n");
  std::fclose(out);
}

TEST(ConsolePersonTest, ACauseFollowsItsMessageOnALineOfItsOwn) {
  std::FILE* out = std::tmpfile();
  cli::ConsolePerson person(out, false);
  person.show({MessageKind::Plain, u"Cannot connect to server", platform::Cause("http://h/x", "refused")});
  person.show({MessageKind::Plain, u"Update failed", platform::Cause()});
  EXPECT_EQ(readAll(out), "meridax-cli: Cannot connect to server\n  http://h/x: refused\nmeridax-cli: Update failed\n");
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
  // `environment`: what env(1) takes before the run's own assignment; `from`:
  // the working directory of the run, the card unless given.
  int runCli(const std::string& arguments, const std::string& environment = "",
             const std::filesystem::path& from = {}) {
    const std::string command = "cd '" + (from.empty() ? card.root() : from).string() + "' && env " + environment +
                                " MERIDAX_SERVER_URL=" + server.baseUrl() + " '" MERIDAX_CLI "' " + arguments + " >'" +
                                (card.root() / "cli.out").string() + "' 2>'" + (card.root() / "cli.err").string() +
                                "' </dev/null";
    const int status = std::system(command.c_str());
    out = card.read("cli.out");
    err = card.read("cli.err");
    std::filesystem::remove(card.root() / "cli.out");
    std::filesystem::remove(card.root() / "cli.err");
    // Every run names its card on its first line; the tests read it apart
    // from what the run says after it.
    shownCard.reset();
    if (out.starts_with("Card: ")) {
      const size_t end = out.find('\n');
      shownCard = out.substr(6, end - 6);
      out.erase(0, end == std::string::npos ? end : end + 1);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // meridax-cli on the card against the server, `option` (or none) its one
  // argument, its output to the files named; its process id, 0 when it
  // could not be started.
  pid_t startCli(const char* option, const std::string& outFile, const std::string& errFile) {
    const std::string url = "MERIDAX_SERVER_URL=" + server.baseUrl();
    char* const argv[] = {const_cast<char*>(MERIDAX_CLI), const_cast<char*>(option), nullptr};
    char* const envp[] = {const_cast<char*>(url.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    if (posix_spawn(&pid, MERIDAX_CLI, &actions, nullptr, argv, envp) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // Whether `done` came true within ten seconds.
  static bool waitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  testing_support::TempCard card;
  testing_support::TestServer server;
  std::string out;
  std::string err;
  std::optional<std::string> shownCard;  // the path of "Card: PATH"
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
  EXPECT_EQ(shownCard, std::filesystem::canonical(card.root()).string());
  // Sizes in the live line's units; the window's text and --json keep the bytes.
  EXPECT_EQ(out, "Connecting to server.. \nDownloading file: fw\\image.bin - 12 B: OK\n");
  EXPECT_EQ(err, "note: Update complete\n");
  EXPECT_EQ(card.read("fw/image.bin"), contents);
  EXPECT_EQ(server.requests().at(0).body, "serial=123456789&pwd=pw&notify=1&clientversion=308");

  server.clearRequests();
  EXPECT_EQ(runCli("--no-notify /b"), 0);
  EXPECT_EQ(err, "");  // batch: no success message
  EXPECT_EQ(server.requests().at(0).body, "serial=123456789&pwd=pw&batch=1&clientversion=308");
  EXPECT_EQ(server.requests().size(), 2u);

  EXPECT_EQ(runCli(""), 0);
  EXPECT_EQ(err, "note: Your software is up to date. No update is required at this time\n");
}

TEST_F(CliRunTest, AFolderWithoutACardsFilesIsRefusedUnlessNamed) {
  testing_support::TempFolder home("meridax-home");
  home.write("notes.txt", "mine");
  const std::string folder = std::filesystem::canonical(home.root()).string();
  const std::string unset = "-u LANGUAGE -u LC_ALL -u LC_MESSAGES -u LANG ";
  const struct {
    std::string environment;
    std::string message;
  } refusals[] = {
      {unset + "LANG=C",
       "meridax-cli: " + folder +
           " does not look like a MERIDAX card: it holds no pass.ini, ver.dat or meridax.exe and no wifi folder. "
           "To use a blank card, name it with --card.\n"},
      {unset + "LANG=ja_JP.UTF-8",
       "meridax-cli: " + folder +
           " は MERIDAX のカードではないようです。pass.ini、ver.dat、meridax.exe も wifi フォルダーもありません。"
           "空のカードを使うときは --card で指定してください。\n"},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.environment);
    for (const char* arguments : {"", "--manual saved.pdf", "--wifi", "--change-user-info"}) {
      EXPECT_EQ(runCli(arguments, refusal.environment, home.root()), 1) << arguments;
      EXPECT_EQ(err, refusal.message) << arguments;
      EXPECT_EQ(out, "");
      EXPECT_FALSE(shownCard);
    }
  }
  EXPECT_EQ(runCli("--card '" + folder + "/gone'", "", home.root()), 1);
  EXPECT_EQ(err, "meridax-cli: " + folder + "/gone cannot be opened as a folder.\n");
  EXPECT_EQ(runCli("--card", "", home.root()), 2);
  EXPECT_EQ(err, "meridax-cli: --card needs a folder (see --help)\n");
  EXPECT_TRUE(server.requests().empty());

  // Named, a blank card is taken: the run goes as far as the missing
  // credentials allow.
  EXPECT_EQ(runCli("--card '" + folder + "'", "", card.root()), 1);
  EXPECT_EQ(shownCard, folder);
  EXPECT_EQ(err, "meridax-cli: Need User ID and Password\n");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.root()), std::filesystem::directory_iterator()), 1);
}

TEST_F(CliRunTest, TheCardNamedByOptionIsUpdatedFromAnyFolder) {
  card.write("pass.ini", "serial=123456789\r\r\npass=pw\r\r\n");
  card.write("logs/boot.log", "boot ok");
  testing_support::TempFolder elsewhere("meridax-elsewhere");
  const std::string contents = "new firmware";
  server.reply("/script/update.php",
               Reply{200, testing_support::buildFileList({testing_support::makeEntry("fw\\image.bin", contents)})});
  server.on("/script/get.php", [&](const testing_support::RecordedRequest& request) {
    return request.body == "f=0" ? Reply{200, "BF" + contents} : Reply{200, "ok"};
  });
  server.reply("/script/logupload.php", Reply{200, "OK"});

  EXPECT_EQ(runCli("--card '" + card.root().string() + "'", "", elsewhere.root()), 0) << err;
  EXPECT_EQ(shownCard, std::filesystem::canonical(card.root()).string());
  EXPECT_EQ(server.requests().at(0).body, "serial=123456789&pwd=pw&notify=1&clientversion=308");
  EXPECT_EQ(card.read("fw/image.bin"), contents);
  // The logs uploaded and cleared are the card's.
  EXPECT_EQ(server.requests().at(1).path, "/script/logupload.php");
  EXPECT_FALSE(card.exists("logs/boot.log"));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.root()));

  // The manual's FILE is named from where the person stands, not from the card.
  const std::string pdf = "%PDF-1.4\nmanual";
  server.reply("/script/manual.php", Reply{200, "PDF AT: " + server.baseUrl() + "docs/Manual_EN.pdf"});
  server.reply("/docs/Manual_EN.pdf", Reply{200, pdf});
  EXPECT_EQ(runCli("--manual saved.pdf --card=" + card.root().string(), "", elsewhere.root()), 0) << err;
  EXPECT_EQ(elsewhere.read("saved.pdf"), pdf);
  EXPECT_FALSE(card.exists("saved.pdf"));
}

TEST_F(CliRunTest, SpeaksTheLanguageTheLocaleChooses) {
  card.write("pass.ini", "serial=123456789\r\r\npass=pw\r\r\n");
  server.reply("/script/update.php", Reply{200, "?"});
  const std::string unset = "-u LANGUAGE -u LC_ALL -u LC_MESSAGES -u LANG ";
  const struct {
    std::string environment;
    std::string message;
    std::string status;  // the cause's own words
    std::string helpHas;
  } cases[] = {
      {unset + "LANG=ja_JP.UTF-8", "メッセージ: 再試行してください。\n", "HTTP ステータス 200", "使い方: meridax-cli"},
      {unset + "LANGUAGE=ja:en LANG=en_US.UTF-8", "メッセージ: 再試行してください。\n", "HTTP ステータス 200",
       "言語: LANGUAGE"},
      {unset + "LC_ALL=C LANG=ja_JP.UTF-8", "meridax-cli: Invalid Response from server\n", "HTTP status 200",
       "Usage: meridax-cli"},
      {unset + "LANG=de_DE.UTF-8", "meridax-cli: Invalid Response from server\n", "HTTP status 200",
       "Language: Japanese when"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment);
    EXPECT_EQ(runCli("", c.environment), 1);
    EXPECT_EQ(err, c.message + "  " + server.baseUrl() + "script/update.php: " + c.status + "\n");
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

  server.clearRequests();
  EXPECT_EQ(runCli("--frobnicate"), 2);
  EXPECT_NE(err.find("unknown option"), std::string::npos);
  const struct {
    const char* line;
    const char* said;
  } refused[] = {
      {"--stall-timeout", "--stall-timeout needs"},    {"--stall-timeout -1", "--stall-timeout needs"},
      {"--stall-timeout 1s", "--stall-timeout needs"}, {"--stall-timeout 604801", "--stall-timeout needs"},
      {"--connections", "--connections needs"},        {"--connections 0", "--connections needs"},
      {"--connections 9", "--connections needs"},      {"--connections 2x", "--connections needs"},
  };
  for (const auto& bad : refused) {
    EXPECT_EQ(runCli(bad.line), 2) << bad.line;
    EXPECT_NE(err.find(bad.said), std::string::npos) << bad.line;
  }
  EXPECT_TRUE(server.requests().empty()) << "a refused line sent a request";

  server.reply("/script/update.php",
               Reply{200, testing_support::buildFileList({testing_support::makeEntry("f", "x")})});
  server.reply("/script/get.php", Reply::stalled("BF"));
  EXPECT_EQ(runCli("--stall-timeout 1"), 1);
  EXPECT_EQ(err, "meridax-cli: Download cannot be completed (1)\n  " + server.baseUrl() +
                     "script/get.php: " + curl_easy_strerror(CURLE_OPERATION_TIMEDOUT) +
                     " (Operation too slow. Less than 1 bytes/sec transferred the last 1 seconds)\n"
                     "warning: Update failed\n");
  server.releaseStalls();

  // With nothing of a card left in it, the folder is a card only when named.
  std::filesystem::remove("pass.ini");
  EXPECT_EQ(runCli("--card ."), 1);
  EXPECT_EQ(err, "meridax-cli: Need User ID and Password\n");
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
  EXPECT_NE(out.find("\n3.0 MiB of 3.0 MiB\n"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("\nUser manual saved as " + (card.root() / "saved/Manual_EN.pdf").string() + "\n")) << out;
  EXPECT_EQ(err, "");

  // An existing file is kept unless --yes says otherwise.
  card.write("mine.pdf", "my own notes");
  EXPECT_EQ(runCli("--manual mine.pdf"), 1);
  EXPECT_EQ(card.read("mine.pdf"), "my own notes");
  // Named in full: the run works on the card, wherever the person stands.
  const std::string mine = (std::filesystem::canonical(card.root()) / "mine.pdf").string();
  EXPECT_NE(err.find("question: " + mine + " already exists."), std::string::npos) << err;
  EXPECT_EQ(runCli("--manual mine.pdf --yes"), 0) << err;
  EXPECT_TRUE(card.read("mine.pdf") == pdf);
}

TEST_F(CliRunTest, ManualFailuresExitNonZero) {
  card.write("pass.ini", "serial=123456789\r\r\npass=pw\r\r\n");
  std::filesystem::create_directory("saved");
  server.reply("/script/manual.php", Reply{200, "no manual for you"});
  EXPECT_EQ(runCli("--manual saved"), 1);
  EXPECT_EQ(
      err, "meridax-cli: Invalid Response from server\n  " + server.baseUrl() + "script/manual.php: HTTP status 200\n");

  // A name from the server that is not a plain file name is not joined to
  // the folder, whatever it points to.
  server.reply("/script/manual.php", Reply{200, "PDF AT: " + server.baseUrl() + "x/.."});
  // libcurl asks for the address with its dot segments removed.
  server.reply("/", Reply{200, "%PDF"});
  EXPECT_EQ(runCli("--manual saved --yes"), 1);
  EXPECT_NE(err.find("cannot be used"), std::string::npos) << err;
  EXPECT_TRUE(std::filesystem::is_empty("saved"));

  EXPECT_EQ(runCli("--manual"), 2);
  EXPECT_NE(err.find("--manual needs"), std::string::npos);

  // A name with a control character would make a file of that name and
  // print a line of the server's choosing; it is refused, and shown escaped.
  // The address ends at a zero byte, the name is taken from the whole reply.
  server.reply("/docs/Manual_EN.pdf", Reply{200, "%PDF"});
  for (const char* name : {"Manual\nnote: forged.pdf", "Manual\x1b[2J.pdf",
                           "Manual\xc2\x9b"
                           "1m.pdf"}) {
    SCOPED_TRACE(name);
    server.reply("/script/manual.php",
                 Reply{200, "PDF AT: " + server.baseUrl() + "docs/Manual_EN.pdf" + std::string(1, '\0') + "/" + name});
    EXPECT_EQ(runCli("--manual saved --yes"), 1);
    EXPECT_TRUE(std::filesystem::is_empty("saved"));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("cannot be used"), std::string::npos) << err;
    EXPECT_EQ(out.find("saved as"), std::string::npos) << out;
  }
}

// --yes answers for a person who never looked at what the name holds: a
// link planted there is replaced by nothing and written through never.
TEST_F(CliRunTest, ManualWithYesNeverWritesThroughALinkAtTheName) {
  card.write("pass.ini", "serial=123456789\r\r\npass=pw\r\r\n");
  server.reply("/script/manual.php", Reply{200, "PDF AT: " + server.baseUrl() + "docs/Manual_EN.pdf"});
  server.reply("/docs/Manual_EN.pdf", Reply{200, "%PDF-1.4 manual"});
  const std::filesystem::path victim = card.write(card.outside() / "victim", "someone's file");
  std::filesystem::create_directory("saved");
  std::filesystem::create_symlink(victim, "saved/Manual_EN.pdf");
  std::filesystem::create_symlink(victim, "mine.pdf");

  for (const char* arguments : {"--manual saved --yes", "--manual mine.pdf --yes"}) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(runCli(arguments), 1);
    EXPECT_EQ(card.read(victim), "someone's file");
    EXPECT_NE(err.find("meridax-cli: File cannot be saved"), std::string::npos) << err;
  }
  EXPECT_TRUE(std::filesystem::is_symlink("saved/Manual_EN.pdf"));
  EXPECT_TRUE(std::filesystem::is_symlink("mine.pdf"));
}

// Ctrl-C or a SIGTERM in the middle of a file: the card keeps the old file
// whole, what had reached the card of the new one is flushed and kept for
// the next run under a name that says how much it holds, and the run says
// in one line what it left (in --json, its result line).
TEST_F(CliRunTest, AnInterruptedRunKeepsWhatReachedTheCardForTheNextRun) {
  card.write("pass.ini", "serial=123456789\r\r\npass=pw\r\r\n");
  card.write("maps/a.map", "old map");
  std::string contents(1000000, '\0');
  for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 7 + (i >> 9));
  const auto entry = testing_support::makeEntry("maps\\a.map", contents);
  server.reply("/script/update.php", Reply{200, testing_support::buildFileList({entry})});
  server.on("/script/get.php", [&](const testing_support::RecordedRequest& request) {
    return request.body == "f=0" ? Reply::stalled("BF" + contents.substr(0, 600000)) : Reply{200, "bye"};
  });
  const auto temporaries = [] {
    std::vector<std::string> names;
    for (const auto& file : std::filesystem::directory_iterator("maps")) {
      if (file.path().filename().string().starts_with(".meridax-download-")) names.push_back(file.path().string());
    }
    return names;
  };
  // The bytes the card got: whole blocks of what arrived; the rest was
  // still on its way to the card.
  constexpr size_t kOnTheCard = 2 * update::PipelinedMd5::kBlockSize;

  const std::string shownOut = (card.outside() / "out").string();
  const std::string shownErr = (card.outside() / "err").string();
  const std::string interrupted = "interrupted: the file on its way and those after it kept their old versions";
  const struct {
    int signal;
    const char* option;
    std::string err;   // all of it
    std::string last;  // the last line of stdout
  } cases[] = {
      {SIGINT, nullptr, interrupted + "\n", "Downloading file: maps\\a.map"},
      {SIGTERM, nullptr, interrupted + "\n", "Downloading file: maps\\a.map"},
      // A script gets its last word whatever ended the run.
      {SIGINT, "--json", "", R"({"type":"result","outcome":"interrupted","exitStatus":130})"},
      {SIGTERM, "--json", "", R"({"type":"result","outcome":"interrupted","exitStatus":143})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.signal) + (c.option ? c.option : ""));
    server.clearRequests();
    const pid_t pid = startCli(c.option, shownOut, shownErr);
    ASSERT_GT(pid, 0);

    // The file was asked for and its temporary made; part of it arrived.
    const auto asked = [&] {
      for (const auto& request : server.requests()) {
        if (request.body == "f=0") return true;
      }
      return false;
    };
    EXPECT_TRUE(waitUntil([&] {
      const std::vector<std::string> written = temporaries();
      return asked() && written.size() == 1 && std::filesystem::file_size(written[0]) == kOnTheCard;
    }));
    ::kill(pid, c.signal);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal);
    const std::vector<std::string> kept = temporaries();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].ends_with("-" + std::to_string(kOnTheCard))) << kept[0];
    EXPECT_EQ(card.read(kept[0]), contents.substr(0, kOnTheCard));
    // The next case starts from a card without it.
    std::filesystem::remove(kept[0]);
    std::filesystem::remove(".meridax-runs");
    EXPECT_EQ(card.read("maps/a.map"), "old map");
    // One line says what the run left, after the status line it ended.
    EXPECT_EQ(card.read(shownErr), c.err);
    std::string shown = card.read(shownOut);
    if (shown.ends_with('\n')) shown.pop_back();
    EXPECT_EQ(shown.substr(shown.rfind('\n') + 1), c.last) << shown;
  }
  server.releaseStalls();
}

// Ctrl-C or a SIGTERM in the middle of the client release: what reached
// the card is flushed and kept under the release's name and the bytes it
// holds, for the next download to ask for the rest.
TEST_F(CliRunTest, AnInterruptedReleaseDownloadIsKeptForTheNext) {
  card.write("pass.ini", "serial=123456789\r\r\npass=pw\r\r\n");
  const std::string url = server.baseUrl() + "client/meridax.exe";
  const std::string arrived(100000, 'r');
  server.reply("/script/update.php", Reply{200, "Client Update: " + url});
  server.reply("/client/meridax.exe", Reply::stalled(arrived));
  const net::Digest digest = testing_support::md5(url);
  const std::string temporary = ".meridax-release-" + platform::hexEncode(digest.data(), digest.size());
  const std::string kept = temporary + "-" + std::to_string(arrived.size());
  const std::string shownOut = (card.outside() / "out").string();
  const std::string shownErr = (card.outside() / "err").string();
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const pid_t pid = startCli(nullptr, shownOut, shownErr);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(waitUntil(
        [&] { return std::filesystem::exists(temporary) && std::filesystem::file_size(temporary) == arrived.size(); }));
    ::kill(pid, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
    EXPECT_FALSE(std::filesystem::exists(temporary));
    EXPECT_TRUE(card.read(kept) == arrived);
    EXPECT_FALSE(card.exists("new_meridax.exe"));
    std::filesystem::remove(kept);
  }
  server.releaseStalls();
}

// The new client of a self-update runs from a sealed memory copy and has no
// file of its own: it is the card's file its starter names as its argv[0],
// and finds its card from there as that file would.
TEST_F(CliRunTest, AProgramRunFromASealedCopyIsTheFileItsStarterNamed) {
  std::filesystem::create_directory("wifi");
  const testing_support::TempFolder elsewhere("meridax-elsewhere");
  const platform::UniqueFd program(::open(MERIDAX_CLI, O_RDONLY | O_CLOEXEC));
  const platform::UniqueFd copy = platform::sealedCopy(program.get(), "new_meridax.exe");
  ASSERT_TRUE(copy);
  std::string named = (std::filesystem::canonical(card.root()) / "new_meridax.exe").string();
  const std::string shown = (elsewhere.root() / "shown").string();
  const platform::UniqueFd output(::open(shown.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_TRUE(output);
  char wifi[] = "--wifi";
  char* const argv[] = {named.data(), wifi, nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(output.get(), 1);
    ::dup2(output.get(), 2);
    if (::chdir(elsewhere.root().c_str()) == 0) ::fexecve(copy.get(), argv, environ);
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 127);
  EXPECT_TRUE(card.read(shown).starts_with("Card: " + std::filesystem::canonical(card.root()).string() + "\n"))
      << card.read(shown);
}

TEST(ConsoleOutputTest, TextFromOutsideCannotDriveTheTerminal) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"fw\\image.bin", "fw\\image.bin"},
      {"a\x1b[2Jb", "a\\x1b[2Jb"},
      {"bell\x07 del\x7f", "bell\\x07 del\\x7f"},
      {"csi \xc2\x9b"
       "31m",
       "csi \\u009b31m"},
      {"取扱説明書\n", "取扱説明書\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::escapeControlsInBytes(c.text), c.shown) << c.text;
  EXPECT_EQ(cli::messageLine(MessageKind::Error, u"x\u001b]0;owned\u0007"), "error: x\\x1b]0;owned\\x07");
  EXPECT_EQ(cli::jsonString("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
}

// A message ends an open status line first; a later status goes on from
// there.
// A file's size on its status line in the units of the live line; the
// JSON text keeps the bytes.
TEST(ConsoleOutputTest, TheStatusShowsSizesAsTheLiveLineDoes) {
  const struct {
    std::u16string status;
    std::string shown;
  } cases[] = {
      {u"Downloading file: a.map - 400000 bytes: OK\r\n", "Downloading file: a.map - 390.6 KiB: OK\n"},
      {u"Downloading file: b - 1023 bytes: OK\r\nDownloading file: c - 3145728 bytes: OK\r\n",
       "Downloading file: b - 1023 B: OK\nDownloading file: c - 3.0 MiB: OK\n"},
      // Only the run's own figure: not a name that looks like one, nor a
      // number no file has.
      {u"Downloading file: x - 5 bytes - 7 bytes: OK\r\n", "Downloading file: x - 5 bytes - 7 B: OK\n"},
      {u"Downloading file: y - 99999999999999999999999 bytes: OK\r\n",
       "Downloading file: y - 99999999999999999999999 bytes: OK\n"},
      {u"Downloading file: z - bytes: OK\r\n", "Downloading file: z - bytes: OK\n"},
  };
  for (const auto& c : cases) {
    std::FILE* out = std::tmpfile();
    cli::ConsoleOutput output(out, out, cli::Output::Normal);
    output.status(c.status);
    EXPECT_EQ(readAll(out), c.shown);
    std::fclose(out);
  }
  std::FILE* out = std::tmpfile();
  cli::ConsoleOutput json(out, out, cli::Output::Json);
  json.status(u"Downloading file: a.map - 400000 bytes: OK\r\n");
  EXPECT_EQ(readAll(out),
            "{\"type\":\"status\",\"text\":\"Downloading file: a.map - 400000 bytes: OK\",\"file\":\"a.map\"}\n");
  std::fclose(out);
}

TEST(ConsoleOutputTest, AMessageNeverGluesOntoAnOpenStatusLine) {
  std::FILE* out = std::tmpfile();
  {
    cli::ConsoleOutput output(out, out, cli::Output::Normal);
    output.status(u"Downloading file: a - 60000000 bytes");
    output.message({MessageKind::Plain, u"Cannot create file (1)"});
    output.status(u"Connecting.. \r\n");
    output.message({MessageKind::Warning, u"Update failed"});
  }
  EXPECT_EQ(readAll(out),
            "Downloading file: a - 60000000 bytes\nmeridax-cli: Cannot create file (1)\n"
            "Connecting.. \nwarning: Update failed\n");
  std::fclose(out);
}

// A script reads which message it was by its id: a text of no table has a
// null one, never a number.
TEST(ConsoleOutputTest, JsonGivesATableTextItsIdAndAnyOtherTextNull) {
  std::FILE* out = std::tmpfile();
  {
    cli::ConsoleOutput json(out, out, cli::Output::Json);
    json.message({MessageKind::Plain, u"Incorrect serial number or password", strings::kIncorrectCredentials});
    json.message({MessageKind::Warning, u"Invalid response (#2)", platform::Cause("http://h/x", "refused")});
  }
  EXPECT_EQ(readAll(out),
            "{\"type\":\"message\",\"kind\":\"plain\",\"id\":" + std::to_string(strings::kIncorrectCredentials) +
                ",\"text\":\"Incorrect serial number or password\"}\n"
                "{\"type\":\"message\",\"kind\":\"warning\",\"id\":null,"
                "\"text\":\"Invalid response (#2)\",\"cause\":\"http://h/x: refused\"}\n");
  std::fclose(out);
}

TEST(TransferFiguresTest, BytesRateAndTimeLeft) {
  const struct {
    uint64_t bytes, size;
    double seconds;
    const char* figures;
  } cases[] = {
      {0, 512, 0, "0 B of 512 B, --/s, -- left"},
      {1536, 60u << 20, 0.1, "1.5 KiB of 60.0 MiB, --/s, -- left"},
      {3u << 20, 60u << 20, 1.5, "3.0 MiB of 60.0 MiB, 2.0 MiB/s, 0:29 left"},
      {1u << 20, 5ull << 30, 2, "1.0 MiB of 5.0 GiB, 512.0 KiB/s, 2:50:38 left"},
      {60u << 20, 60u << 20, 3, "60.0 MiB of 60.0 MiB, 20.0 MiB/s, 0:00 left"},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::transferFigures(c.bytes, c.size, c.seconds), c.figures);
}

// The console program under a pseudo-terminal, as a person at a terminal
// runs it: what it wrote, with the terminal's own line ends.
struct TerminalRun {
  int status = -1;
  std::string output;
};

// Runs meridax-cli with `arguments` on a new pseudo-terminal; each entry of
// `answers` is typed once the output so far contains its key.
TerminalRun runAtTerminal(const std::vector<std::string>& arguments, const std::string& serverUrl,
                          const std::vector<std::pair<std::string, std::string>>& answers = {}) {
  TerminalRun run;
  int terminal = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 120;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>(MERIDAX_CLI)};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::setenv("MERIDAX_SERVER_URL", serverUrl.c_str(), 1);
    ::setenv("LANG", "C.UTF-8", 1);
    ::unsetenv("LANGUAGE");
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::execv(MERIDAX_CLI, argv.data());
    ::_exit(127);
  }
  if (pid < 0) return run;
  size_t answered = 0;
  // Bounded: 30 s of silence ends the wait.
  for (int idle = 0; idle < 300;) {
    pollfd ready{terminal, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) {
      ++idle;
      continue;
    }
    char buffer[4096];
    const ssize_t n = ::read(terminal, buffer, sizeof buffer);
    if (n <= 0) break;  // the program ended and the terminal closed
    run.output.append(buffer, static_cast<size_t>(n));
    while (answered < answers.size() && run.output.find(answers[answered].first) != std::string::npos) {
      const std::string& typed = answers[answered++].second;
      EXPECT_EQ(::write(terminal, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    }
  }
  ::close(terminal);
  int status = 0;
  if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

TEST_F(CliRunTest, ConsoleHabitsAreRefusedBeforeAnythingIsSent) {
  card.write("pass.ini", "serial=1\npass=pw\n");
  server.reply("/script/update.php",
               Reply{200, testing_support::buildFileList({testing_support::makeEntry("f", "x")})});
  server.on("/script/get.php", [](const testing_support::RecordedRequest& request) {
    return request.body == "f=0" ? Reply{200, "BFx"} : Reply{200, "ok"};
  });
  std::filesystem::create_directory("wifi");
  for (const char* refused :
       {"-n", "-q", "-v", "-V", "--frobnicate", "update", "b now", "/b -x", "-- b", "--yes --no",
        "--dry-run --manual saved", "--dry-run --change-user-info", "--dry-run --wifi ssid=x", "--dry-run --wifi reset",
        "--dry-run --wifi mode=client --show-password", "--wifi ssid=x --dry-run", "--wifi reset --dry-run"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(runCli(refused), 2);
    // One line for a script's log, and where the rest is.
    EXPECT_TRUE(err.starts_with("meridax-cli: ")) << err;
    EXPECT_TRUE(err.ends_with(" (see --help)\n")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(out, "");
  }
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_FALSE(std::filesystem::exists("f"));
  EXPECT_TRUE(std::filesystem::is_empty("wifi")) << "no WiFi settings were written";
  EXPECT_EQ(runCli("--frobnicate"), 2);
  EXPECT_EQ(err, "meridax-cli: unknown option --frobnicate (see --help)\n");
  // Showing the settings changes nothing, dry or not.
  EXPECT_EQ(runCli("--dry-run --wifi --show-password"), 1) << err;  // nothing to show on this card
  EXPECT_TRUE(std::filesystem::is_empty("wifi"));
  // The program's own arguments still run, with or without their prefix.
  for (const char* legacy : {"b", "-e", "/e b"}) {
    server.clearRequests();
    EXPECT_EQ(runCli(legacy), 0) << legacy << err;
    EXPECT_FALSE(server.requests().empty()) << legacy;
  }
}

TEST_F(CliRunTest, EveryProgramNamesItsVersion) {
  const struct {
    const char* program;
    const char* line;
  } programs[] = {
      {MERIDAX_CLI, "meridax-cli " MERIDAX_VERSION "\n"},
      {MERIDAX_SIGN, "meridax-sign " MERIDAX_VERSION "\n"},
      {MERIDAX_SERVER, "meridax-server " MERIDAX_VERSION "\n"},
#ifdef MERIDAX_WINDOW
      {MERIDAX_WINDOW, "meridax " MERIDAX_VERSION "\n"},
#endif
  };
  for (const auto& program : programs) {
    SCOPED_TRACE(program.program);
    // No display: the window answers before it would need one.
    const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY '") + program.program +
                                "' --version >cli.out 2>cli.err </dev/null";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(card.read("cli.out"), program.line);
    EXPECT_EQ(card.read("cli.err"), "");
  }
}

// A listing of every file on the card with its bytes and time of change.
std::map<std::string, std::string> cardListing() {
  std::map<std::string, std::string> listing;
  for (const auto& file : std::filesystem::recursive_directory_iterator(".")) {
    std::string what = "dir";
    if (!file.is_directory()) {
      std::ifstream in(file.path(), std::ios::binary);
      what.assign(std::istreambuf_iterator<char>(in), {});
    }
    listing[file.path().string()] = what + "@" + std::to_string(file.last_write_time().time_since_epoch().count());
  }
  return listing;
}

TEST_F(CliRunTest, ADryRunPrintsThePlanAndChangesNothing) {
  card.write("pass.ini", "serial=123456789\r\r\npass=pw\r\r\n");
  card.write("fw/current.bin", "same");
  card.write("fw/old.bin", "old");
  card.write("logs/device.log", "what the device logged");
  card.write(".meridax-download-abc123", "a temporary a run cut short left");
  const auto current = testing_support::makeEntry("fw\\current.bin", "same");
  const auto outdated = testing_support::makeEntry("fw\\old.bin", "new contents");
  const auto missing = testing_support::makeEntry("maps\\a.map", std::string(1000, 'm'));
  server.reply("/script/update.php", Reply{200, testing_support::buildFileList({current, outdated, missing})});
  server.reply("/script/get.php", Reply{200, "BF"});
  const auto before = cardListing();

  EXPECT_EQ(runCli("--dry-run"), 0) << err;
  EXPECT_EQ(out,
            "Connecting to server.. \n"
            "Would fetch fw\\old.bin (12 B)\n"
            "Would fetch maps\\a.map (1000 B)\n"
            "Would fetch 2 files, 1012 B in all; nothing was written\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(cardListing(), before);
  // Logged in, then the end of the session as after a current card: no log
  // went up, no file was asked for.
  std::vector<std::string> asked;
  for (const auto& request : server.requests()) asked.push_back(request.path + " " + request.body);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_TRUE(asked[0].starts_with("/script/update.php serial=123456789")) << asked[0];
  EXPECT_EQ(asked[1], "/script/get.php f=-1");

  // A card that is current says so, as a real run would.
  card.write("fw/old.bin", "new contents");
  card.write("maps/a.map", std::string(1000, 'm'));
  EXPECT_EQ(runCli("--dry-run"), 0);
  EXPECT_NE(out.find("Would fetch 0 files, 0 B in all"), std::string::npos) << out;
  EXPECT_EQ(err, "note: Your software is up to date. No update is required at this time\n");

  // A newer client would be fetched, not fetched.
  server.reply("/script/update.php", Reply{200, "C http://127.0.0.1:1/meridax.exe"});
  EXPECT_EQ(runCli("--dry-run"), 1);
  EXPECT_NE(out.find("A newer client is needed; a real run would fetch it"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists("new_meridax.exe"));
}

TEST_F(CliRunTest, QuietShowsOnlyFailures) {
  card.write("pass.ini", "serial=1\npass=pw\n");
  server.reply("/script/update.php",
               Reply{200, testing_support::buildFileList({testing_support::makeEntry("f", "x")})});
  server.on("/script/get.php", [](const testing_support::RecordedRequest& request) {
    return request.body == "f=0" ? Reply{200, "BFx"} : Reply{200, "ok"};
  });
  // Nothing at all, not even the card: cron mails whatever a job prints.
  EXPECT_EQ(runCli("--quiet"), 0);
  EXPECT_FALSE(shownCard);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  EXPECT_EQ(card.read("f"), "x");
  EXPECT_EQ(runCli("--quiet"), 0) << "current";
  EXPECT_FALSE(shownCard);
  EXPECT_EQ(out + err, "");
  server.reply("/script/update.php", Reply{200, "?"});
  EXPECT_EQ(runCli("--quiet"), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(
      err, "meridax-cli: Invalid Response from server\n  " + server.baseUrl() + "script/update.php: HTTP status 200\n");
}

using JsonObject = std::map<std::string, std::string>;

// Each line of `out` as a flat JSON object; a line that is none fails.
std::vector<JsonObject> jsonObjectsOf(const std::string& out) {
  std::vector<JsonObject> objects;
  size_t from = 0;
  for (size_t end; (end = out.find('\n', from)) != std::string::npos; from = end + 1) {
    const auto object = testing_support::readFlatJsonObject(std::string_view(out).substr(from, end - from));
    EXPECT_TRUE(object) << out.substr(from, end - from);
    if (object) objects.push_back(*object);
  }
  EXPECT_EQ(from, out.size()) << "the output ends with a whole line";
  return objects;
}

std::vector<JsonObject> objectsOfType(const std::vector<JsonObject>& objects, const std::string& type) {
  std::vector<JsonObject> found;
  for (const auto& object : objects) {
    if (object.at("type") == type) found.push_back(object);
  }
  return found;
}

TEST_F(CliRunTest, JsonGivesEveryStatusProgressMessageAndTheResultAsObjects) {
  card.write("pass.ini", "serial=1\npass=pw\n");
  const std::string contents = "new firmware";
  server.reply("/script/update.php",
               Reply{200, testing_support::buildFileList({testing_support::makeEntry("fw\\a.bin", contents)})});
  server.on("/script/get.php", [&](const testing_support::RecordedRequest& request) {
    return request.body == "f=0" ? Reply{200, "BF" + contents} : Reply{200, "ok"};
  });
  EXPECT_EQ(runCli("--json"), 0);
  EXPECT_EQ(err, "");
  const std::vector<JsonObject> objects = jsonObjectsOf(out);
  const auto ofType = [&](const std::string& type) { return objectsOfType(objects, type); };
  const auto statuses = ofType("status");
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0].at("text"), "Connecting to server.. ");
  EXPECT_EQ(statuses[0].count("file"), 0u);
  EXPECT_EQ(statuses[1].at("text"), "Downloading file: fw\\a.bin - 12 bytes: OK");
  EXPECT_EQ(statuses[1].at("file"), "fw/a.bin");
  const auto progress = ofType("progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().at("current"), "1");
  EXPECT_EQ(progress.back().at("total"), "1");
  for (const auto& report : progress) {
    // A file on its way is named; its bytes are numbers.
    EXPECT_EQ(report.count("file"), report.at("fileSize") != "0" ? 1u : 0u);
    if (report.count("file")) {
      EXPECT_EQ(report.at("file"), "fw/a.bin");
      EXPECT_EQ(report.at("fileSize"), "12");
    }
  }
  const auto messages = ofType("message");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].at("kind"), "information");
  EXPECT_EQ(messages[0].at("id"), std::to_string(strings::kUpdateComplete));
  EXPECT_EQ(messages[0].at("text"), "Update complete");
  ASSERT_FALSE(objects.empty());
  EXPECT_EQ(objects.back().at("type"), "result");
  EXPECT_EQ(objects.back().at("outcome"), "completed");
  EXPECT_EQ(objects.back().at("exitStatus"), "0");
}

// A file the card held some of: its progress says in "fetchedBytes" what
// the network carried, and its status what that comes to.
TEST_F(CliRunTest, JsonSaysWhatTheNetworkCarriedOfAFileTheCardHeldSomeOf) {
  card.write("pass.ini", "serial=1\npass=pw\n");
  const std::string contents(5000, 'k');
  const auto entry = testing_support::makeEntry("fw\\a.bin", contents);
  card.write(".meridax-runs", "Cut123\n");
  card.write(
      "fw/.meridax-download-Cut123AbCdEf" + update::downloadBindingSuffix(entry.digest, contents.size()) + "-3000",
      contents.substr(0, 3000));
  server.reply("/script/update.php", Reply{200, testing_support::buildFileList({entry})});
  server.on("/script/get.php", [&](const testing_support::RecordedRequest& request) {
    if (request.body != "f=0") return Reply{200, "ok"};
    return request.header("Range") == "bytes=3000-" ? Reply{206, "BF" + contents.substr(3000)}
                                                    : Reply{200, "BF" + contents};
  });
  EXPECT_EQ(runCli("--json"), 0);
  EXPECT_EQ(card.read("fw/a.bin"), contents);
  const std::vector<JsonObject> objects = jsonObjectsOf(out);
  bool said = false;
  for (const auto& report : objectsOfType(objects, "progress")) {
    if (!report.count("fetchedBytes")) continue;
    // Only of the file the card held some of, and never more than its rest.
    EXPECT_EQ(report.at("fileSize"), "5000");
    EXPECT_LE(std::stoul(report.at("fetchedBytes")), 2000u);
    said = said || (report.at("fetchedBytes") == "2000" && report.count("file") && report.at("file") == "fw/a.bin");
  }
  EXPECT_TRUE(said) << out;
  EXPECT_NE(out.find(R"x("text":"(2.0 KiB fetched)")x"), std::string::npos) << out;
}

// Every line of --json is a JSON object whatever the names hold, and a
// failure on a file names the file.
TEST_F(CliRunTest, JsonNamesTheFileOfAFailureAndStaysValidForAnyName) {
  card.write("pass.ini", "serial=1\npass=pw\n");
  const std::string badName = "fw\\caf\xe9-\xff.bin";  // Latin-1 bytes: no UTF-8
  const std::string goodName = "fw\\日本.bin";
  server.reply("/script/update.php",
               Reply{200, testing_support::buildFileList({testing_support::makeEntry(goodName, "one"),
                                                          testing_support::makeEntry(badName, "two")})});
  server.on("/script/get.php", [](const testing_support::RecordedRequest& request) {
    if (request.body == "f=0") return Reply{200, "BFone"};
    return request.body == "f=1" ? Reply{200, "BF"} : Reply{200, "ok"};
  });
  // The dry run first, while neither file is on the card.
  for (const char* arguments : {"--json --dry-run", "--json"}) {
    SCOPED_TRACE(arguments);
    runCli(arguments);
    std::vector<std::map<std::string, std::string>> objects;
    size_t from = 0;
    for (size_t end; (end = out.find('\n', from)) != std::string::npos; from = end + 1) {
      const std::string_view line = std::string_view(out).substr(from, end - from);
      EXPECT_TRUE(platform::isWellFormedUtf8(line)) << line;
      const auto object = testing_support::readFlatJsonObject(line);
      ASSERT_TRUE(object) << line;
      objects.push_back(*object);
    }
    EXPECT_EQ(from, out.size());
    std::vector<std::string> files;
    for (const auto& object : objects) {
      if (object.count("file") && object.at("type") != "progress")
        files.push_back(object.at("type") + " " + object.at("file"));
    }
    if (std::string_view(arguments).find("dry") != std::string_view::npos) {
      EXPECT_EQ(files, (std::vector<std::string>{"would-fetch fw/日本.bin", "would-fetch fw/caf\\xe9-\\xff.bin"}));
    } else {
      // The status carries the name as the status text shows it.
      ASSERT_EQ(files.size(), 3u) << out;
      EXPECT_EQ(files[0], "status fw/日本.bin");
      EXPECT_TRUE(files[1].starts_with("status fw/caf")) << files[1];
      EXPECT_TRUE(files[2].starts_with("message fw/caf")) << files[2];
      EXPECT_EQ(objects.back().at("type"), "result");
    }
  }
  EXPECT_EQ(cli::jsonString("a\xe9\xff\xc3\xa9\xed\xa0\x80"), "\"a\\\\xe9\\\\xff\xc3\xa9\\\\xed\\\\xa0\\\\x80\"");
}

// A question at a terminal waits for the person; --no answers it unasked.
TEST_F(CliRunTest, QuestionsAreAskedAtATerminal) {
  card.write("pass.ini", "serial=123456789\r\r\npass=pw\r\r\n");
  const std::string pdf = "%PDF-1.4 manual";
  server.reply("/script/manual.php", Reply{200, "PDF AT: " + server.baseUrl() + "docs/Manual_EN.pdf"});
  server.reply("/docs/Manual_EN.pdf", Reply{200, pdf});
  const std::string prompt =
      "question: " + (card.root() / "mine.pdf").string() + " already exists. Replace it? (answered by --yes) [y/N] ";
  const struct {
    std::vector<std::string> arguments;
    std::string typed;
    int status;
    bool asked;
    bool replaced;
  } cases[] = {
      {{"--manual", "mine.pdf"}, "n\n", 1, true, false},
      {{"--manual", "mine.pdf"}, "y\n", 0, true, true},
      {{"--manual", "mine.pdf", "--no"}, "", 1, false, false},
      {{"--manual", "mine.pdf", "--yes"}, "", 0, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments) + c.typed);
    card.write("mine.pdf", "my own notes");
    const TerminalRun run = runAtTerminal(c.arguments, server.baseUrl(), {{prompt, c.typed}});
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_EQ(run.output.find(prompt) != std::string::npos, c.asked) << run.output;
    EXPECT_EQ(card.read("mine.pdf"), c.replaced ? pdf : "my own notes");
    // The counter, rewritten in place, is ended before the next line.
    EXPECT_NE(run.output.find("\r0 B\x1b[K\r\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("\r\nUser manual saved as " + (card.root() / "mine.pdf").string() + "\r\n") !=
                  std::string::npos,
              c.replaced)
        << run.output;
  }
}

// At a terminal the file on its way shows its figures on its status line,
// and they are taken away before the message that follows.
TEST_F(CliRunTest, TheLiveLineIsClearedBeforeAMessage) {
  card.write("pass.ini", "serial=123456789\r\r\npass=pw\r\r\n");
  const std::string contents(400000, 'm');
  server.reply("/script/update.php",
               Reply{200, testing_support::buildFileList({testing_support::makeEntry("big.bin", contents)})});
  server.on("/script/get.php", [&](const testing_support::RecordedRequest& request) {
    return request.body == "f=0" ? Reply::stalled("BF" + contents.substr(0, 200000)) : Reply{200, "bye"};
  });
  const TerminalRun run = runAtTerminal({"--stall-timeout", "1"}, server.baseUrl());
  server.releaseStalls();
  EXPECT_EQ(run.status, 1);
  const std::string line = "Downloading file: big.bin";
  EXPECT_NE(run.output.find(line + "  195.3 KiB of 390.6 KiB, "), std::string::npos) << run.output;
  // The status line alone again, cleared to its end, ended, then the message.
  const std::string cleared = "\r" + line + "\x1b[K\r\nmeridax-cli: Download cannot be completed (1)\r\n";
  EXPECT_NE(run.output.find(cleared), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("KiB/smeridax-cli"), std::string::npos);
}

}  // namespace
