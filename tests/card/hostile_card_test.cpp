// A card prepared by someone else: a link, FIFO or second hard link where a
// file or folder of the program belongs. Every flow that touches such a
// name fails its own ordinary way, without waiting on it and without
// touching anything off the card.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/manual_command.h"
#include "cli/wifi_command.h"
#include "platform/utf.h"
#include "selfupdate/client_update.h"
#include "tests/selfupdate/release_fixture.h"
#include "tests/support/file_lists.h"
#include "tests/support/recording_window.h"
#include "tests/support/scripted_person.h"
#include "tests/support/temp_card.h"
#include "tests/support/test_server.h"
#include "tests/support/wifi_card.h"
#include "text/string_table.h"
#include "update/client_names.h"
#include "update/update_job.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Reply;

// The leading slash is for the server's own path matching. `clientDownload` skips it with
// `kDownloadPath + 1` when it builds the address, because `baseUrl()` already ends in a slash.
constexpr const char* kDownloadPath = "/client/meridax.exe";

// Every entry beside the card: its kind, mode and contents.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  // Keyed by path relative to `folder` and ordered by the map, so two snapshots compare equal
  // whatever order the directory walk returned. A file made through a link shows up as an extra
  // key.
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // `lstat` describes the entry itself. With `stat` a link would be recorded as its target.
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    // The mode holds the file type as well as the permission bits, so a file replaced by a link or
    // FIFO changes the value. A regular file with mode 0100644 holding "untouched" becomes
    // "33188untouched".
    std::string value = std::to_string(info.st_mode);
    // Only regular files are opened: opening a FIFO for reading would block until something opened
    // it for writing.
    if (S_ISREG(info.st_mode)) {
      std::FILE* file = std::fopen(entry.path().c_str(), "rb");
      char buffer[4096];
      // A file that could not be opened keeps just its mode as its value; the null check ends the
      // loop before the first read.
      for (size_t n; file && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) value.append(buffer, n);
      if (file) std::fclose(file);
    }
    entries[fs::relative(entry.path(), folder).string()] = value;
  }
  return entries;
}

// Declared ahead because `Row` names the fixture in its function types, while the fixture needs
// the complete `Row` as its parameter type.
class HostileCardFlows;

struct Row {
  const char* name;
  // Runs on the fresh card after the outside folder has been recorded and before `act`, so it must
  // not itself change what `snapshot` records there.
  std::function<void(HostileCardFlows&)> prepare;
  // Runs the flow and describes what it said and did.
  std::function<std::string(HostileCardFlows&)> act;
  // What the flow does in its ordinary way: either on a card without any
  // hostile entry where it meets the same trouble (a missing file or folder),
  // or, when that is not set, the outcome `expected` describes.
  std::function<void(HostileCardFlows&)> ordinary;
  // Called before `freshCard`, while `server` is still null, so it can only put text together and
  // must not run a flow.
  std::function<std::string(HostileCardFlows&)> expected;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// The members are public because the rows' functions are free functions and lambdas that work on
// the fixture from outside. A row's outcome is one string, built from the messages shown plus
// whatever else its flow reports, and the test compares it whole.
class HostileCardFlows : public ::testing::TestWithParam<Row> {
 public:
  HostileCardFlows() {
    card = std::make_unique<testing_support::TempCard>();
    record.window = &window;
    record.serialNumber = u"123456789";
    record.password = u"secret";
    record.notifyFlag = 1;
    record.programPath = (card->root() / update::kClientName).u16string();
  }

  // A fresh card with the standard outside folder: a file and a folder that
  // hold what a device's files would.
  void freshCard() {
    // Destroys the old card before the new one is built. Assignment alone would construct the new
    // card first, leaving both in existence for a moment.
    card.reset();
    card = std::make_unique<testing_support::TempCard>();
    // The new card has another root, so the path set by the constructor no longer applies.
    record.programPath = (card->root() / update::kClientName).u16string();
    // The target of the link and hard link rows; its contents are part of the snapshot, so a write
    // that reaches it fails the comparison.
    selfupdate_testing::writeFile(card->outside() / "victim", "untouched");
    fs::create_directory(card->outside() / "wifi");
    // Valid settings, so a flow that followed the link would find something to read and not meet
    // the ordinary trouble of a missing folder or file.
    selfupdate_testing::writeFile(card->outside() / "wifi/wifisettings.dat",
                                  testing_support::settingsFileBytes(testing_support::sampleRecord()));
    selfupdate_testing::writeFile(card->outside() / "wifi/mac.txt", "00:11:22:33:44:55\n");
    card->write(update::kClientName, "the running client");
    // A new server has no replies and no recorded requests, so the download count in
    // `clientDownload` covers one run only.
    server = std::make_unique<testing_support::TestServer>();
  }

  // Joins the messages as "kind:text|", the form `plain` and `warning` build for the expected
  // side. It also empties the list: the test may run the flow twice on one `person`, and messages
  // of the ordinary run must not appear in the second outcome.
  std::string said() {
    std::string text;
    for (const auto& message : person.messages) {
      text += std::to_string(static_cast<int>(message.kind)) + ":" + platform::utf16ToUtf8(message.text) + "|";
    }
    person.messages.clear();
    return text;
  }

  // The flow on a worker, given a bounded time: a flow that waits on a FIFO
  // fails the row instead of the whole run.
  std::string actWithin(const Row& row) {
    // Shared with the worker because `get()` can return while the worker is still inside
    // `set_value`; the worker's own reference keeps the promise alive until that call is over.
    auto done = std::make_shared<std::promise<std::string>>();
    std::future<std::string> outcome = done->get_future();
    // Detached because joining a worker stuck on a FIFO would wait as long as it does. The lambda
    // uses the fixture and the row by address, so both must outlive the flow.
    std::thread([this, done, &row] { done->set_value(row.act(*this)); }).detach();
    if (outcome.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << row.name << ": the flow still waits after 20 s";
      // `_Exit` ends the process without running destructors, so the fixture is not torn down
      // under the worker.
      std::_Exit(1);  // the worker holds this fixture; nothing can go on safely
    }
    return outcome.get();
  }

  // --- the flows ---

  std::string clientDownload() {
    // Signed with the fixture's key, whose public half is handed to the job below, so the release
    // passes for a genuine one and the row tests the file name, not the signature.
    const std::string release =
        selfupdate_testing::signedRelease(selfupdate_testing::sampleProgram(4000), keys.privateKey());
    server->reply("/script/update.php", Reply{200, "Client Update: " + server->baseUrl() + (kDownloadPath + 1)});
    server->reply(kDownloadPath, Reply{200, release});
    update::JobServices services{person, server->baseUrl16(), nullptr,
                                 selfupdate::clientUpdateTrusting(keys.publicKey())};
    update::runUpdateJob(record, services);
    size_t downloads = 0;
    // Each comparison adds 0 or 1. The count tells a run that fetched the release and then failed
    // on the name from one that never asked for it.
    for (const auto& request : server->requests()) downloads += request.path == kDownloadPath;
    return said() + " downloads=" + std::to_string(downloads);
  }

  // Runs the WiFi command and returns exit status, messages, standard output and standard error in
  // that order, so a difference in any of them fails the row. An empty argument list shows the
  // settings.
  std::string wifi(std::vector<std::string_view> arguments) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = cli::runWiFiCommand(arguments, u"123456789", {out, err, person, [] { return "secret12"; }});
    std::string text = "status " + std::to_string(status) + " " + said();
    for (std::FILE* file : {out, err}) {
      // The command left the position at the end of what it wrote; C also requires repositioning
      // between writing a stream and reading it.
      std::rewind(file);
      char buffer[512];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
      std::fclose(file);
    }
    return text;
  }

  // Updates one listed file, "data\shared.bin", while the job is told the card has `free` bytes
  // left. The real free space plays no part, so a full card needs no filling.
  std::string fullCardRun(uint64_t free) {
    const std::string contents = "new contents";
    const auto entry = testing_support::makeEntry("data\\shared.bin", contents);
    server->reply("/script/update.php", Reply{200, testing_support::buildFileList({entry})});
    server->on("/script/get.php", [&](const testing_support::RecordedRequest& request) {
      // "f=0" asks for the first listed file, whose contents follow the "BF" prefix. Other
      // requests, such as the "f=-1" that ends the session, get a plain reply.
      return request.body == "f=0" ? Reply{200, "BF" + contents} : Reply{200, "bye"};
    });
    update::JobServices services{person, server->baseUrl16(), nullptr, {}};
    services.freeSpace = [free](const platform::CardDirectory&) { return std::optional<uint64_t>(free); };
    update::runUpdateJob(record, services);
    return said();
  }

  // Asks only where a manual with the server's proposed name would be saved; nothing is
  // downloaded.
  std::string manualInto(const std::u16string& proposed) {
    const auto file = cli::consoleManualFile(card->root(), proposed, person);
    return (file ? "saves to " + file->string() : std::string("saves nothing")) + " " + said();
  }

  std::string plain(strings::StringId id) {
    return std::to_string(static_cast<int>(platform::MessageKind::Plain)) + ":" +
           platform::utf16ToUtf8(strings::lookup(id)) + "|";
  }
  // The number goes into the message text: an error code in the client rows, the entry's number in
  // the full card row.
  std::string plain(strings::StringId id, long long number) {
    return std::to_string(static_cast<int>(platform::MessageKind::Plain)) + ":" +
           platform::utf16ToUtf8(strings::formatNumber(strings::lookup(id), number)) + "|";
  }
  std::string warning(strings::StringId id) {
    return std::to_string(static_cast<int>(platform::MessageKind::Warning)) + ":" +
           platform::utf16ToUtf8(strings::lookup(id)) + "|";
  }

  // Held by pointer so that `freshCard` can replace card and server within one test.
  std::unique_ptr<testing_support::TempCard> card;
  std::unique_ptr<testing_support::TestServer> server;
  selfupdate_testing::KeyPair keys;
  testing_support::ScriptedPerson person;
  testing_support::RecordingWindow window;
  update::JobRecord record;
};

void linkTo(const fs::path& target, const fs::path& name) { fs::create_symlink(target, name); }
// A failed `ASSERT` returns from this helper only; the test itself goes on with the failure
// recorded.
void fifo(const char* name) { ASSERT_EQ(::mkfifo(name, 0644), 0) << name; }
// Serves as preparation and as ordinary state: settings are present but "mac.txt" is missing,
// which is how a FIFO under that name must be treated.
void wifiFolder(HostileCardFlows& t) {
  fs::create_directory("wifi");
  t.card->write("wifi/wifisettings.dat", testing_support::settingsFileBytes(testing_support::sampleRecord()));
}

TEST_P(HostileCardFlows, FailsItsOwnWayTouchingNothingOffTheCard) {
  const Row& row = GetParam();
  std::string expected;
  // The ordinary run supplies the expected text, so these rows need no change when the wording of
  // a message does.
  if (row.ordinary) {
    freshCard();
    row.ordinary(*this);
    expected = actWithin(row);
  } else {
    expected = row.expected(*this);
  }
  // Starts over, so nothing the ordinary run wrote or prepared is there for the hostile one.
  freshCard();
  // Taken before `prepare`, so the comparison covers both the preparation and the flow.
  const auto before = snapshot(card->outside());
  row.prepare(*this);
  const std::string outcome = actWithin(row);
  EXPECT_EQ(outcome, expected);
  EXPECT_EQ(snapshot(card->outside()), before);
  EXPECT_EQ(card->read(update::kClientName), "the running client");
}

using Flows = HostileCardFlows;

std::string clientAct(Flows& t) { return t.clientDownload(); }
std::string showAct(Flows& t) { return t.wifi({}); }
std::string setAct(Flows& t) { return t.wifi({"ssid=elsewhere"}); }
std::string resetAct(Flows& t) { return t.wifi({"reset"}); }
void noWiFiFolder(Flows&) {}
// A save makes a missing wifi folder; one whose name another file takes
// fails, as one whose name a link takes must.
void fileNamedWiFi(Flows& t) { t.card->write("wifi", "not a folder"); }
void emptyWiFiFolder(Flows&) { fs::create_directory("wifi"); }

// What opening the name without following it (ELOOP), and keeping only a
// regular file (EINVAL), tells; the download itself happened.
std::string cannotCreateClient(Flows& t, int error) {
  // On Linux ELOOP is 40 and EINVAL is 22, so a link and a FIFO give different texts and a row
  // cannot pass by failing for the other reason.
  return t.plain(strings::kCannotCreateFile, error) + " downloads=1";
}
// Spells out what `manualInto` returns on a refusal: its own "saves nothing " followed by one
// error message in the form of `said`.
std::string refusedManualName(const char* name) {
  return "saves nothing " + std::to_string(static_cast<int>(platform::MessageKind::Error)) +
         ":The server's file name \"" + name + "\" cannot be used: give a file to save to|";
}

// The fields are name, `prepare`, `act`, `ordinary` and `expected`. A `{}` leaves a function
// empty, and the test chooses by whether `ordinary` is set, so a row must fill one of the last
// two. Names become part of the test names and need to be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileCardFlows,
    ::testing::Values(Row{"ClientNameLinksToAFileOffTheCard",
                          [](Flows& t) { linkTo(t.card->outside() / "victim", update::kNewClientName); },
                          clientAct,
                          {},
                          [](Flows& t) { return cannotCreateClient(t, ELOOP); }},
                      Row{"ClientNameIsADanglingLinkOffTheCard",
                          [](Flows& t) { linkTo(t.card->outside() / "made-by-link", update::kNewClientName); },
                          clientAct,
                          {},
                          [](Flows& t) { return cannotCreateClient(t, ELOOP); }},
                      Row{"ClientNameIsAFifo",
                          [](Flows&) { fifo(update::kNewClientName); },
                          clientAct,
                          {},
                          [](Flows& t) { return cannotCreateClient(t, EINVAL); }},
                      Row{"WiFiFolderLinksOffTheCardShow",
                          [](Flows& t) { linkTo(t.card->outside() / "wifi", "wifi"); },
                          showAct,
                          noWiFiFolder,
                          {}},
                      Row{"WiFiFolderLinksOffTheCardSet",
                          [](Flows& t) { linkTo(t.card->outside() / "wifi", "wifi"); },
                          setAct,
                          fileNamedWiFi,
                          {}},
                      Row{"WiFiFolderLinksOffTheCardReset",
                          [](Flows& t) { linkTo(t.card->outside() / "wifi", "wifi"); },
                          resetAct,
                          fileNamedWiFi,
                          {}},
                      Row{"SettingsFileLinksOffTheCardShow",
                          [](Flows& t) {
                            // The folder is real and only the file in it is a link, so checking
                            // the folder alone would not catch this.
                            fs::create_directory("wifi");
                            linkTo(t.card->outside() / "wifi/wifisettings.dat", "wifi/wifisettings.dat");
                          },
                          showAct,
                          emptyWiFiFolder,
                          {}},
                      Row{"SettingsFileIsAFifoShow",
                          [](Flows&) {
                            fs::create_directory("wifi");
                            fifo("wifi/wifisettings.dat");
                          },
                          showAct,
                          emptyWiFiFolder,
                          {}},
                      // A name that cannot be replaced: a folder where the file belongs.
                      Row{"SettingsFileIsAFifoSet",
                          [](Flows&) {
                            fs::create_directory("wifi");
                            fifo("wifi/wifisettings.dat");
                          },
                          setAct,
                          [](Flows&) { fs::create_directories("wifi/wifisettings.dat"); },
                          {}},
                      Row{"MacFileIsAFifoShow",
                          [](Flows& t) {
                            wifiFolder(t);
                            fifo("wifi/mac.txt");
                          },
                          showAct,
                          wifiFolder,
                          {}},
                      Row{"MacFileIsAFifoSet",
                          [](Flows& t) {
                            wifiFolder(t);
                            fifo("wifi/mac.txt");
                          },
                          setAct,
                          wifiFolder,
                          {}},
                      Row{"CardFileHardLinkedOffTheCardOnAFullCard",
                          [](Flows& t) {
                            fs::create_directory("data");
                            // A hard link is a regular file, so neither refusing links nor
                            // checking the file type reveals it. With no room for a new copy
                            // beside the old one, writing in place would change "victim", which
                            // shares its data.
                            fs::create_hard_link(t.card->outside() / "victim", "data/shared.bin");
                          },
                          [](Flows& t) { return t.fullCardRun(0); },
                          {},
                          [](Flows& t) {
                            // Messages count entries from 1, so the file requested as "f=0" is
                            // reported as 1.
                            return t.plain(strings::kCannotCreateFile, 1) + t.warning(strings::kUpdateFailed);
                          }},
                      Row{"ManualNamedLikeTheClient",
                          [](Flows&) {},
                          [](Flows& t) { return t.manualInto(u"meridax.exe"); },
                          {},
                          [](Flows&) { return refusedManualName("meridax.exe"); }},
                      Row{"ManualNamedLikeTheNewClient",
                          [](Flows&) {},
                          [](Flows& t) { return t.manualInto(u"NEW_MERIDAX.EXE"); },
                          {},
                          [](Flows&) { return refusedManualName("NEW_MERIDAX.EXE"); }},
                      // One self-update per start: the client started to finish one is not
                      // sent to download another.
                      Row{"ClientAskedForAgainByTheClientItStarted",
                          [](Flows& t) { t.record.finishingSelfUpdate = true; },
                          clientAct,
                          {},
                          [](Flows& t) { return t.plain(strings::kDownloadError) + " downloads=0"; }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
