// Start-up: the command line into the window's flags, the batch run that
// closes the program by itself, and Esc in the middle of a run.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QtTest/QTest>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/card_choice.h"
#include "app/custom_command_line_info.h"
#include "app/k310vavo_app.h"
#include "app/k310vavo_dlg.h"
#include "platform/gui/folder_dialog.h"
#include "platform/last_card.h"
#include "platform/ui_language.h"
#include "platform/utf.h"
#include "resources/resource.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/download_temporary.h"
#include "tests/support/file_lists.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/shown_message.h"
#include "tests/support/temp_card.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_server.h"
#include "text/string_table.h"
#include "update/card_texts.h"

namespace {

namespace fs = std::filesystem;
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
[[noreturn]] void runUntilLeft(const testing_support::TestServer& server, const std::filesystem::path& card,
                               const std::function<bool()>& ready, const std::function<void(QWidget*)>& leave) {
  testing_support::ScopedEnvironment environment;
  environment.set("MERIDAX_SERVER_URL", server.baseUrl());
  CK310VaVoApp app;
  app.m_arguments = {"-b", "--card", card.string()};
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
  app.m_arguments = {"/b", "--card", card.root().string()};
  guardAgainstHanging();
  EXPECT_FALSE(app.InitInstance());

  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, "serial=123456789&pwd=secret&notify=1&batch=1&clientversion=308");
  // A failure is still reported in a batch run; only success is quiet.
  EXPECT_EQ(boxes.texts(), std::vector<std::u16string>{strings::lookup(strings::kIncorrectCredentials)});
  EXPECT_EQ(app.m_pMainWnd, nullptr);
  EXPECT_TRUE(gui_testing::waitForWorkers());
}

// Runs the window program offscreen in `folder` against `server`; its exit
// code, or nothing when it did not end by itself in time (killed then).
std::optional<int> runToEnd(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& folder,
                            const testing_support::TestServer& server, std::string* errors = nullptr) {
  QProcess process;
  process.setWorkingDirectory(QString::fromStdString(folder.string()));
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("MERIDAX_SERVER_URL"), QString::fromStdString(server.baseUrl()));
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  process.setProcessEnvironment(environment);
  QStringList list;
  for (const auto& argument : arguments) list.append(QString::fromStdString(argument));
  process.start(QString::fromStdString(program.string()), list);
  if (!process.waitForFinished(30000)) {
    process.kill();
    process.waitForFinished();
    return std::nullopt;
  }
  if (errors) *errors = process.readAllStandardError().toStdString();
  if (process.exitStatus() != QProcess::NormalExit) return std::nullopt;
  return process.exitCode();
}

// "meridax /b" as cron or a script starts it: an installed copy, in the
// folder the run is for. It takes that folder when it looks like a card and
// otherwise ends at once with the reason and a failure, never a dialog that
// nobody would answer.
TEST(AppStart, ABatchRunOfAnInstalledCopyTakesTheWorkingFolderOrFailsWithoutADialog) {
  testing_support::TempFolder installed("meridax-installed");
  fs::copy_file(MERIDAX_EXE, installed.root() / "meridax");
  testing_support::TempFolder config("meridax-config");
  testing_support::ScopedEnvironment environment;
  environment.set("XDG_CONFIG_HOME", config.root().string());
  environment.set("LANGUAGE", "en");
  struct Case {
    const char* what;
    bool card;
    int status;
  };
  const Case cases[] = {{"started on a card", true, 0}, {"started elsewhere", false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempFolder folder("meridax-here");
    if (c.card) {
      folder.write("pass.ini", "serial=123456789\r\r\npass=secret\r\r\n");
      folder.write("current.bin", "already here");
    }
    testing_support::TestServer server;
    server.reply(
        "/script/update.php",
        Reply{200, testing_support::buildFileList({testing_support::makeEntry("current.bin", "already here")})});
    server.reply("/script/get.php", Reply{200, "bye"});
    std::string errors;
    EXPECT_EQ(runToEnd(installed.root() / "meridax", {"/b"}, folder.root(), server, &errors), c.status)
        << "the program did not end by itself";
    EXPECT_EQ(server.requests().size(), c.card ? 2u : 0u);
    const std::string refusal = platform::utf16ToUtf8(
        update::refusalText(update::CardRefusal::NotACard, fs::canonical(folder.root()), platform::kLangEnglishUS));
    EXPECT_EQ(errors.find(refusal) != std::string::npos, !c.card) << errors;
    EXPECT_FALSE(fs::exists(config.root() / "meridax")) << "a batch run chose no card to remember";
  }
}

TEST(AppStart, ProgramRunWithBUpdatesAndEndsByItself) {
  testing_support::TempCard card;
  card.write("pass.ini", "serial=123456789\r\r\npass=secret\r\r\n");
  card.write("current.bin", "already here");
  testing_support::TestServer server;
  server.reply("/script/update.php",
               Reply{200, testing_support::buildFileList({testing_support::makeEntry("current.bin", "already here")})});
  server.reply("/script/get.php", Reply{200, "bye"});

  // Outside the card, the built program is given it.
  EXPECT_EQ(runToEnd(MERIDAX_EXE, {"/b", "--card", card.root().string()}, card.root(), server), 0)
      << "the window stayed open";

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, "serial=123456789&pwd=secret&notify=1&batch=1&clientversion=308");
  EXPECT_EQ(requests[1].body, "f=-1");
}

TEST(AppStartDeathTest, EscDuringARunEndsTheProgramCleanly) {
  const testing_support::TempCard card(gui_testing::deathTestCardPlace());
  card.write("pass.ini", "serial=123456789\r\r\npass=secret\r\r\n");
  EXPECT_EXIT(
      {
        testing_support::TestServer server;
        // The server never finishes its reply: the worker is inside its
        // transfer when the person presses Esc.
        server.reply("/script/update.php", Reply::stalled(""));
        runUntilLeft(
            server, card.root(), [&] { return !server.requests().empty(); },
            [](QWidget* window) { QTest::keyClick(window, Qt::Key_Escape); });
      },
      ::testing::ExitedWithCode(0), "");
}

std::u16string blankCardQuestion(const fs::path& folder) {
  return strings::format(strings::lookup(strings::kUseFolderAsCardQuestion), {platform::utf8ToUtf16(folder.native())});
}

// The window's way to its card when it was not started from one.
struct ChooserShot {
  uint16_t language;
  const char* name;
};

void PrintTo(const ChooserShot& shot, std::ostream* out) { *out << shot.name; }

class CardChooser : public ::testing::TestWithParam<ChooserShot> {
 protected:
  ~CardChooser() override { platform::setFolderDialogAnswerer(nullptr); }
};

// A card mounted as udisks mounts one, in /run/media/USER (a tmpfs) for a
// user of the test's own. Nothing where that cannot be made (not root).
struct MountedCard {
  MountedCard() {
    std::error_code error;
    madeMediaFolder = !fs::exists(kMedia, error) && fs::create_directory(kMedia, error);
    const std::string name = "meridax-test-" + std::to_string(::getpid());
    fs::create_directories(kMedia / name / "MERIDAX", error);
    if (!error) user = name;
  }
  ~MountedCard() {
    std::error_code error;
    if (!user.empty()) fs::remove_all(kMedia / user, error);
    if (madeMediaFolder) fs::remove(kMedia, error);
  }
  fs::path volume() const { return kMedia / user / "MERIDAX"; }

  inline static const fs::path kMedia = "/run/media";
  bool madeMediaFolder = false;
  std::string user;
};

TEST_P(CardChooser, OutsideACardThePersonChoosesOneAndTheWindowNamesIt) {
  gui_testing::LanguageScope language(GetParam().language);
  const std::string shot = GetParam().name;
  testing_support::TempCard card;
  card.write("pass.ini", "serial=123456789\r\r\npass=secret\r\r\n");
  const fs::path cardFolder = fs::canonical(card.root());
  // Started from a menu: the working directory is the home folder, no card.
  testing_support::TempFolder home("meridax-home");
  home.write("notes.txt", "mine");
  fs::current_path(home.root());
  testing_support::TempFolder config("meridax-config");
  testing_support::TempFolder previous("meridax-previous");
  fs::create_directory(previous.root() / "wifi");
  testing_support::ScopedEnvironment environment;
  environment.set("XDG_CONFIG_HOME", config.root().string());
  ASSERT_TRUE(platform::rememberLastCard(previous.root()));
  MountedCard mounted;
  if (!mounted.user.empty()) environment.set("USER", mounted.user);
  gui_testing::MessageBoxRecorder boxes;

  // Cancelled, the program ends having touched nothing.
  platform::setFolderDialogAnswerer([](QFileDialog&) { return QString(); });
  {
    CK310VaVoApp app;
    EXPECT_FALSE(app.InitInstance());
  }
  EXPECT_EQ(fs::current_path(), fs::canonical(home.root()));
  EXPECT_EQ(platform::lastCard(), previous.root());
  EXPECT_TRUE(boxes.shown().empty());

  // A folder without a card's files is refused and the chooser offered
  // again; the card is taken, remembered and named in the status box.
  std::vector<fs::path> opened;
  platform::setFolderDialogAnswerer([&](QFileDialog& dialog) {
    opened.push_back(dialog.directory().absolutePath().toStdString());
    EXPECT_EQ(dialog.fileMode(), QFileDialog::Directory);
    EXPECT_EQ(dialog.windowTitle().toStdU16String(), update::chooseCardTitle());
    EXPECT_TRUE(dialog.sidebarUrls().contains(QUrl::fromLocalFile(QDir::homePath())));
    if (!mounted.user.empty()) {
      EXPECT_TRUE(dialog.sidebarUrls().contains(QUrl::fromLocalFile(QString::fromStdString(mounted.volume()))));
    }
    if (opened.size() == 1) {
      dialog.show();
      gui_testing::pumpPending();
      gui_testing::saveScreenshot(&dialog, shot + "_chooser");
      return QString::fromStdString(home.root().string());
    }
    return QString::fromStdString(card.root().string());
  });
  std::u16string status;
  std::u16string serial;
  QTimer poll;
  CK310VaVoApp app;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* window = static_cast<CK310VaVoDlg*>(app.m_pMainWnd);
    if (!window || !window->IsOpen() || QApplication::activeModalWidget() != window->window()) return;
    poll.stop();
    status = window->GetDlgItemText(resources::IDC_STATUS);
    serial = window->GetDlgItemText(resources::IDC_SERIAL);
    gui_testing::saveScreenshot(window->window(), shot + "_card_named");
    QTest::mouseClick(window->GetDlgItem(resources::IDC_EXIT), Qt::LeftButton);
  });
  poll.start(5);
  guardAgainstHanging();
  EXPECT_FALSE(app.InitInstance());

  EXPECT_EQ(opened, (std::vector<fs::path>{previous.root(), home.root()}));
  // Asked whether the folder is a blank card, the person said No.
  EXPECT_EQ(
      boxes.shown(),
      (std::vector<testing_support::ShownMessage>{{platform::MessageKind::Question, blankCardQuestion(home.root())}}));
  EXPECT_EQ(status, update::cardLine(cardFolder) + u"\r\n");
  EXPECT_EQ(serial, u"123456789");  // pass.ini of the chosen card
  EXPECT_EQ(fs::current_path(), cardFolder);
  EXPECT_EQ(platform::lastCard(), cardFolder);
  EXPECT_EQ(std::distance(fs::directory_iterator(home.root()), fs::directory_iterator()), 1);
}

// A new or reformatted card holds none of a card's files: asked, the person
// takes it as the card, and it is remembered as any card chosen. The real
// question box is shown: No is its default, and its Yes says what it does.
TEST_P(CardChooser, ABlankCardIsTakenAfterAQuestionWhoseDefaultIsNo) {
  gui_testing::LanguageScope language(GetParam().language);
  // The card chosen becomes the working directory: back where the test
  // started before the folders go.
  struct BackHere {
    fs::path folder = fs::current_path();
    ~BackHere() { fs::current_path(folder); }
  } backHere;
  testing_support::TempFolder blank("meridax-blank");
  const fs::path blankFolder = fs::canonical(blank.root());
  testing_support::TempFolder home("meridax-home");
  fs::current_path(home.root());
  testing_support::TempFolder config("meridax-config");
  testing_support::ScopedEnvironment environment;
  environment.set("XDG_CONFIG_HOME", config.root().string());
  platform::setFolderDialogAnswerer([&](QFileDialog&) { return QString::fromStdString(blank.root().string()); });

  QString question, yes, defaultButton;
  QTimer person;
  QObject::connect(&person, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    person.stop();
    question = box->text();
    defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
    gui_testing::saveScreenshot(box, std::string(GetParam().name) + "_blank_card_question");
    for (QAbstractButton* button : box->buttons()) {
      if (box->buttonRole(button) == QMessageBox::YesRole) {
        yes = button->text();
        button->click();
      }
    }
  });
  person.start(5);
  guardAgainstHanging();
  const std::optional<update::Card> card =
      chooseWindowCard(std::nullopt, QCoreApplication::applicationFilePath().toStdString(), false);

  ASSERT_TRUE(card);
  EXPECT_EQ(card->folder, blankFolder);
  EXPECT_EQ(fs::current_path(), blankFolder);
  EXPECT_EQ(platform::lastCard(), blankFolder);
  EXPECT_EQ(question.toStdU16String(), blankCardQuestion(blank.root()));
  EXPECT_EQ(yes.toStdU16String(), strings::lookup(strings::kUseFolderAsCard));
  EXPECT_FALSE(defaultButton.isEmpty());
  EXPECT_NE(defaultButton, yes) << "Yes must not be the default";
  EXPECT_TRUE(fs::is_empty(blank.root()));
}

INSTANTIATE_TEST_SUITE_P(Languages, CardChooser,
                         ::testing::Values(ChooserShot{platform::kLangEnglishUS, "card_en"},
                                           ChooserShot{platform::kLangJapanese, "card_ja"}));

// The program copied onto a card finds the card by its own place, wherever
// it is started from.
TEST(AppStart, TheProgramOnACardUpdatesThatCardFromAnywhere) {
  testing_support::TempCard card;
  card.write("pass.ini", "serial=123456789\r\r\npass=secret\r\r\n");
  card.write("current.bin", "already here");
  // A copy of its own: the card's walk never follows a link.
  fs::copy_file(MERIDAX_EXE, card.root() / "meridax.exe");
  testing_support::TempFolder home("meridax-home");
  testing_support::TestServer server;
  server.reply("/script/update.php",
               Reply{200, testing_support::buildFileList({testing_support::makeEntry("current.bin", "already here")})});
  server.reply("/script/get.php", Reply{200, "bye"});

  EXPECT_EQ(runToEnd(card.root() / "meridax.exe", {"/b"}, home.root(), server), 0) << "the window stayed open";

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, "serial=123456789&pwd=secret&notify=1&batch=1&clientversion=308");
  EXPECT_TRUE(fs::is_empty(home.root()));
}

// Esc or the close box in the middle of a download: the program ends at once;
// the card keeps the old file whole, and what had reached it of the new one
// is kept, flushed, under a name that says how many bytes it holds, for the
// next run to ask for the rest. The child's card is the one the parent
// looks at once the child has ended.
TEST(AppStartDeathTest, LeavingDuringADownloadKeepsWhatReachedTheCard) {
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
    const testing_support::TempCard card(gui_testing::deathTestCardPlace());
    card.write("pass.ini", "serial=123456789\r\r\npass=secret\r\r\n");
    card.write("maps/big.map", older);
    EXPECT_EXIT(
        {
          testing_support::TestServer server;
          server.reply(
              "/script/update.php",
              Reply{200, testing_support::buildFileList({testing_support::makeEntry("maps\\big.map", newer)})});
          // Part of the file arrives, then the server holds the rest back.
          server.reply("/script/get.php", Reply::stalled("BF" + newer.substr(0, 600000)));
          runUntilLeft(
              server, card.root(), [&] { return testing_support::downloadTemporaryHoldsBytes(card.root() / "maps"); },
              c.leave);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(card.read("maps/big.map"), older);
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(card.root() / "maps")) {
      if (entry.path().filename() != "big.map") kept.push_back(entry.path());
    }
    // Not fatal: the death test's child runs this body again up to its own
    // case, and must get there.
    EXPECT_EQ(kept.size(), 1u);
    for (const fs::path& path : kept) {
      const std::string bytes = card.read(path);
      EXPECT_FALSE(bytes.empty());
      EXPECT_EQ(bytes, newer.substr(0, bytes.size()));
      // Its name says how many of them were flushed when the program
      // ended; the worker may have written more before it was gone, which
      // the next run does not trust.
      const std::string name = path.filename().string();
      const uint64_t flushed = std::stoull(name.substr(name.rfind('-') + 1));
      EXPECT_GT(flushed, 0u) << path;
      EXPECT_LE(flushed, bytes.size()) << path;
    }
  }
}

}  // namespace
