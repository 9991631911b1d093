// Start-up: the command line into the window's flags, the batch run that
// closes the program by itself, and Esc in the middle of a run.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QProcess>
#include <QTimer>
#include <QtTest/QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "app/custom_command_line_info.h"
#include "app/k310vavo_app.h"
#include "app/k310vavo_dlg.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/download_temporary.h"
#include "tests/support/file_lists.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_card.h"
#include "tests/support/test_server.h"
#include "text/string_table.h"

namespace {

using testing_support::Reply;

TEST(CommandLine, SetsTheWindowFlagsFromBAndEOnly) {
  struct Case {
    std::vector<std::string> arguments;
    bool swapAtStart, autoStart, batch;
  };
  const Case cases[] = {
      {{}, false, false, false},
      {{"/b"}, false, true, true},
      {{"b"}, false, true, true},
      {{"-b"}, false, true, true},
      {{"B"}, false, false, false},
      {{"/B"}, false, false, false},
      {{"bx"}, false, false, false},
      {{"/batch"}, false, false, false},
      {{"//b"}, false, false, false},
      {{"/e"}, true, true, false},
      {{"e"}, true, true, false},
      {{"/e", "/b"}, true, true, true},
      {{"b", "-e", "b"}, true, true, true},
      {{"update.pak"}, false, false, false},
      {{"C:\\card\\meridax.exe", "/x"}, false, false, false},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& argument : c.arguments) joined += argument + " ";
    SCOPED_TRACE(joined);
    platform::CWinAppEx app;
    app.m_arguments = c.arguments;
    CCustomCommandLineInfo parser;
    app.ParseCommandLine(parser);
    CK310VaVoDlg window;
    CK310VaVoApp::applyFlags(parser, window);
    EXPECT_EQ(window.m_swapAtStart, c.swapAtStart);
    EXPECT_EQ(window.m_autoStart, c.autoStart);
    EXPECT_EQ(window.m_batch, c.batch);
    EXPECT_TRUE(parser.m_strFileName.empty());  // the base's file name is never taken
  }
}

// Closes whatever modal window is up after the test's limit, so that a
// program that fails to end shows as a failure rather than a hang.
void guardAgainstHanging() {
  QTimer::singleShot(30000, [] {
    if (auto* modal = QApplication::activeModalWidget()) static_cast<QDialog*>(modal)->done(-99);
  });
}

// Runs the program with "b" against `server`; once `ready` holds while its
// window is up, `leave` acts on the window. The program must end itself
// there: coming back from it ends the process with status 3.
[[noreturn]] void runUntilLeft(const testing_support::TestServer& server, const std::function<bool()>& ready,
                               const std::function<void(QWidget*)>& leave) {
  testing_support::ScopedEnvironment environment;
  environment.set("MERIDAX_SERVER_URL", server.baseUrl());
  CK310VaVoApp app;
  app.m_arguments = {"-b"};
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* modal = QApplication::activeModalWidget();
    if (!modal || !ready()) return;
    poll.stop();
    leave(modal);
  });
  poll.start(5);
  guardAgainstHanging();
  app.InitInstance();
  std::exit(3);
}

TEST(AppStart, BatchRunUpdatesAndClosesByItself) {
  testing_support::TempCard card;
  card.write("pass.ini", "serial=123456789\r\r\npass=secret\r\r\n");
  testing_support::TestServer server;
  server.reply("/script/update.php", Reply{200, "Invalid serial"});
  testing_support::ScopedEnvironment environment;
  environment.set("MERIDAX_SERVER_URL", server.baseUrl());
  gui_testing::MessageBoxRecorder boxes;

  CK310VaVoApp app;
  app.m_arguments = {"/b"};
  guardAgainstHanging();
  EXPECT_FALSE(app.InitInstance());

  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, "serial=123456789&pwd=secret&notify=1&batch=1&clientversion=308");
  // A failure is still reported in a batch run; only success is quiet.
  EXPECT_EQ(boxes.texts(), std::vector<std::u16string>{strings::lookup(strings::kIncorrectCredentials)});
  EXPECT_EQ(app.m_pMainWnd, nullptr);
  EXPECT_TRUE(gui_testing::waitForWorkers());
}

TEST(AppStart, ProgramRunWithBUpdatesAndEndsByItself) {
  testing_support::TempCard card;
  card.write("pass.ini", "serial=123456789\r\r\npass=secret\r\r\n");
  card.write("current.bin", "already here");
  testing_support::TestServer server;
  server.reply("/script/update.php",
               Reply{200, testing_support::buildFileList({testing_support::makeEntry("current.bin", "already here")})});
  server.reply("/script/get.php", Reply{200, "bye"});

  QProcess program;
  program.setWorkingDirectory(QString::fromStdString(card.root().string()));
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("MERIDAX_SERVER_URL"), QString::fromStdString(server.baseUrl()));
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  program.setProcessEnvironment(environment);
  program.start(QStringLiteral(MERIDAX_EXE), {QStringLiteral("/b")});
  const bool ended = program.waitForFinished(30000);
  if (!ended) program.kill();
  ASSERT_TRUE(ended) << "the window stayed open";
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, "serial=123456789&pwd=secret&notify=1&batch=1&clientversion=308");
  EXPECT_EQ(requests[1].body, "f=-1");
}

TEST(AppStartDeathTest, EscDuringARunEndsTheProgramCleanly) {
  EXPECT_EXIT(
      {
        testing_support::TempCard card;
        card.write("pass.ini", "serial=123456789\r\r\npass=secret\r\r\n");
        testing_support::TestServer server;
        // The server never finishes its reply: the worker is inside its
        // transfer when the person presses Esc.
        server.reply("/script/update.php", Reply::stalled(""));
        runUntilLeft(
            server, [&] { return !server.requests().empty(); },
            [](QWidget* window) { QTest::keyClick(window, Qt::Key_Escape); });
      },
      ::testing::ExitedWithCode(0), "");
}

void put(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string contentsOf(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Esc or the close box in the middle of a download: the program ends at once
// and takes the download's temporary with it; the card keeps the old file
// whole. The death test's child runs this body again from its top, in a
// process of its own, so the card lies at a fixed place in the build folder:
// the child's card is the one the parent looks at once the child has ended.
TEST(AppStartDeathTest, LeavingDuringADownloadTakesItsTemporaryAlong) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::function<void(QWidget*)> leave;
  };
  const Case cases[] = {{"Esc", [](QWidget* window) { QTest::keyClick(window, Qt::Key_Escape); }},
                        {"close box", [](QWidget* window) { window->close(); }}};
  const std::string older(300000, 'o');
  const std::string newer(1u << 20, 'n');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path card = fs::path(MERIDAX_TEST_SCRATCH_DIR) / "leaving-during-a-download";
    fs::remove_all(card);
    fs::create_directories(card / "maps");
    put(card / "pass.ini", "serial=123456789\r\r\npass=secret\r\r\n");
    put(card / "maps/big.map", older);
    EXPECT_EXIT(
        {
          fs::current_path(card);
          testing_support::TestServer server;
          server.reply(
              "/script/update.php",
              Reply{200, testing_support::buildFileList({testing_support::makeEntry("maps\\big.map", newer)})});
          // Part of the file arrives, then the server holds the rest back.
          server.reply("/script/get.php", Reply::stalled("BF" + newer.substr(0, 600000)));
          runUntilLeft(
              server, [&] { return testing_support::downloadTemporaryHoldsBytes(card / "maps"); }, c.leave);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(contentsOf(card / "maps/big.map"), older);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(card / "maps")) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"big.map"});
    fs::remove_all(card);
  }
}

}  // namespace
