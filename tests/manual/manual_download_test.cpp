// The manual download against the recording server: what is sent, what each
// failure says, what is saved where, and the progress the window sees.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "manual/manual_download.h"
#include "platform/utf.h"
#include "tests/proxy/forward_proxy.h"
#include "tests/support/recording_window.h"
#include "tests/support/scripted_person.h"
#include "tests/support/temp_card.h"
#include "tests/support/test_server.h"
#include "text/string_table.h"
#include "update/progress_state.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Reply;
using testing_support::ShownMessage;

// Also keeps the counters of every report that came without the handshake:
// those are the download's.
class ProgressWindow : public testing_support::RecordingWindow {
 public:
  struct Counters {
    int32_t total;
    int32_t current;
  };
  // The counters are read before the message is passed on, on the thread that posts it, so each
  // entry holds what a window would see at that report. A report made while the handshake flag is
  // set is not kept here. Every message still reaches the base class, on which posted() and
  // statusSnapshots() depend.
  void postMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    auto& progress = update::progressState();
    if (message == update::WM_PROGRESS && !progress.handshake.load()) {
      // The lock covers the vector alone and is released at the end of this block, before the base
      // class is called.
      std::lock_guard lock(m_mutex);
      m_download.push_back({progress.total.load(), progress.current.load()});
    }
    RecordingWindow::postMessage(message, wParam, lParam);
  }
  // Hands out a copy made under the lock, so a test can walk the reports without holding the
  // mutex.
  std::vector<Counters> download() const {
    std::lock_guard lock(m_mutex);
    return m_download;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<Counters> m_download;
};

// A PDF-like body with the bytes a text path would spoil.
std::string pdfBytes(size_t size) {
  // The mark and its line end take 10 bytes. After them i * 7 % 256 runs 0, 7, 14 and so on; as 7
  // and 256 share no factor, 256 steps give each byte value once, zero and both line end bytes
  // included.
  std::string bytes = "%PDF-1.4\r\n";
  for (size_t i = 0; bytes.size() < size; ++i) bytes += static_cast<char>(i * 7 % 256);
  // Matters for sizes below 10, where the loop adds nothing and the mark itself is cut.
  bytes.resize(size);
  return bytes;
}

// The members are public because the arrange functions of the failure table are free lambdas that
// change the fixture from outside.
class ManualDownloadTest : public ::testing::Test {
 public:
  ManualDownloadTest() {
    record.window = &window;
    record.serialNumber = u"123456789";
    record.password = u"pa&ss=1";
    // Left by an earlier run; the download starts from its own counters.
    update::progressState().current.store(5);
    // Values other than zero let a test tell counters that were reset from counters nobody
    // touched.
    update::progressState().total.store(9);
  }

  // manual.php points to `path` on the test server, which answers it with
  // `pdf`.
  void offer(const std::string& path, Reply pdf) {
    // baseUrl() already ends in a slash, so the leading one of `path` is dropped: "/m/manual.pdf"
    // becomes the base followed by "m/manual.pdf". `path` therefore has to start with a slash.
    server.reply("/script/manual.php", Reply{200, "PDF AT: " + server.baseUrl() + path.substr(1)});
    server.reply(path, std::move(pdf));
  }

  // Runs the whole job on the test's own thread, so everything it recorded can be checked once it
  // returns. The callbacks stand in for the save dialog and the viewer: the first notes the
  // proposed name and answers with `chosen` as it is at that moment, the second notes the file it
  // was asked to open.
  manual::ManualResult run() {
    manual::ManualServices services{person, baseUrl.empty() ? server.baseUrl16() : baseUrl, nullptr,
                                    [this](const std::u16string& name) {
                                      proposed.push_back(name);
                                      return chosen;
                                    },
                                    [this](const fs::path& file) { opened.push_back(file); }};
    // The job owns the record it gets. Handing it a copy keeps the fixture's own record intact, so
    // a test may call run() several times.
    return manual::manualThreadProc(std::make_unique<update::JobRecord>(record), services);
  }

  // One line per request in order of arrival. A request without a body keeps the space after its
  // path, which is why the expected GET lines end in one.
  std::vector<std::string> trace() const {
    std::vector<std::string> out;
    for (const auto& request : server.requests())
      out.push_back(request.method + " " + request.path + " " + request.body);
    return out;
  }

  bool countersAreZero() const {
    return update::progressState().current.load() == 0 && update::progressState().total.load() == 0;
  }

  testing_support::TempCard card;
  testing_support::TestServer server;
  testing_support::ScriptedPerson person;
  ProgressWindow window;
  update::JobRecord record;
  std::u16string baseUrl;  // the server's unless set
  // Empty means that the person closed the dialog without choosing, which is also the state a test
  // starts in.
  std::optional<fs::path> chosen;
  std::vector<std::u16string> proposed;
  std::vector<fs::path> opened;
};

TEST_F(ManualDownloadTest, LogsInFetchesTheNamedPdfSavesItAndOpensIt) {
  // 307217 bytes are 300 KiB and 17 bytes over. The remainder shows that the progress counts whole
  // KiB, rounded down, while the saved file must still have every byte.
  const std::string pdf = pdfBytes(300 * 1024 + 17);
  offer("/docs/2026/Manual_EN.pdf", Reply{200, pdf});
  // Differs from the name in the address, so the test can tell the proposed name from the one that
  // is used for saving.
  chosen = card.root() / "saved.pdf";

  EXPECT_EQ(run(), manual::ManualResult::Saved);

  // The password goes as typed, without encoding, as in the update check.
  EXPECT_EQ(trace(), (std::vector<std::string>{"POST /script/manual.php serial=123456789&pwd=pa&ss=1",
                                               "GET /docs/2026/Manual_EN.pdf "}));
  EXPECT_EQ(proposed, std::vector<std::u16string>{u"Manual_EN.pdf"});
  EXPECT_EQ(card.read("saved.pdf"), pdf);
  EXPECT_EQ(opened, std::vector<fs::path>{*chosen});
  EXPECT_TRUE(person.messages.empty());

  // The status text is replaced at each step; the last report resets the
  // counters and says where the manual went.
  const std::u16string downloading = strings::lookup(strings::kDownloadingManual);
  EXPECT_EQ(window.statusSnapshots(),
            (std::vector<std::u16string>{
                strings::lookup(strings::kConnecting), downloading,
                downloading + u"\r\nUser manual saved as " + platform::utf8ToUtf16(chosen->string()) + u"\r\n"}));
  EXPECT_TRUE(countersAreZero());
  // Stops the test here if nothing was posted, since back() on an empty vector is undefined.
  ASSERT_FALSE(window.posted().empty());
  EXPECT_EQ(window.posted().back().message, update::WM_JOB_FINISHED);

  // With a content length the bar's maximum is the size in KiB from the
  // start, and the download ends at it.
  const auto download = window.download();
  ASSERT_FALSE(download.empty());
  EXPECT_EQ(download.back().total, 300);
  EXPECT_EQ(download.back().current, 300);
  // Only reports that already count a full KiB are held to the total; those at zero may come with
  // another one.
  for (const auto& report : download) {
    if (report.current > 0) {
      EXPECT_EQ(report.total, 300);
    }
  }
}

TEST_F(ManualDownloadTest, SavesUnderExactlyTheChosenNameReplacingAnOldFile) {
  const std::string pdf = pdfBytes(4000);
  offer("/m/manual.pdf", Reply{200, pdf});
  // A name outside ASCII, one without an extension, to which none may be added, and one that is
  // already taken.
  const fs::path names[] = {"取扱説明書 ü.pdf", "manual-copy", "old.pdf"};
  card.write("old.pdf", "an older manual");
  for (const auto& name : names) {
    chosen = card.root() / name;
    EXPECT_EQ(run(), manual::ManualResult::Saved) << name;
    EXPECT_EQ(card.read(name), pdf) << name;
  }
  // Nothing but the saved files: no temporary is left behind.
  size_t files = 0;
  // old.pdf was there before the first run and is replaced, not added to, so three names give
  // three files; a forgotten temporary would be the fourth.
  for (const auto& entry : fs::directory_iterator(card.root())) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 3u);
}

// An error page would otherwise be saved under the PDF's name.
TEST_F(ManualDownloadTest, AnyStatusButOkIsADownloadErrorAndNothingIsOffered) {
  // With a name ready, a save would succeed if the dialog were ever asked, so the missing file is
  // due to the status alone.
  chosen = card.root() / "manual.pdf";
  for (int status : {404, 500, 204, 206}) {
    SCOPED_TRACE(status);
    // The person collects messages over all four rounds, and each round expects exactly one.
    // `proposed` is not cleared, so it has to stay empty throughout.
    person.messages.clear();
    // 204 and 206 count as success in HTTP, yet they are refused like the errors: the one has no
    // body, the other is only a part of the file. The reply for 204 is left empty to match its
    // meaning.
    offer("/m/manual.pdf", Reply{status, status == 204 ? "" : "<html>Not Found</html>"});
    EXPECT_EQ(run(), manual::ManualResult::NotSaved);
    EXPECT_EQ(person.messages, (std::vector<ShownMessage>{{platform::MessageKind::Plain, strings::kDownloadError}}));
    EXPECT_TRUE(proposed.empty());
    EXPECT_FALSE(card.exists("manual.pdf"));
  }
}

TEST_F(ManualDownloadTest, CancellingSavesNothingAndResetsTheProgress) {
  offer("/m/manual.pdf", Reply{200, pdfBytes(5000)});
  chosen.reset();
  EXPECT_EQ(run(), manual::ManualResult::NotSaved);
  EXPECT_TRUE(person.messages.empty());
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(fs::is_empty(card.root()));
  EXPECT_TRUE(countersAreZero());
  // The same number of status texts as after a successful save: cancelling still ends with a last
  // report.
  EXPECT_EQ(window.statusSnapshots().size(), 3u);
  EXPECT_EQ(window.posted().back().message, update::WM_JOB_FINISHED);
}

// One row of the table below. `name` becomes part of the test's name, so it must be unique and
// made of letters and digits. The designated initializers must follow the order of these fields.
struct Failure {
  const char* name;
  std::function<void(ManualDownloadTest&)> arrange;
  strings::StringId message;  // shown plain
  size_t requests = 0;        // how many reached the server
  // The counters afterwards (from 5 of 9); a negative total is not checked.
  int32_t current = 0;
  // The default pair, 0 of 9, describes a job that cleared the current count but ended before a
  // download set a new total.
  int32_t total = 9;
};

// A class of its own, because googletest does not let TEST_F and TEST_P share one suite name.
class ManualFailureTest : public ManualDownloadTest, public ::testing::WithParamInterface<Failure> {};

// googletest finds this through the argument's namespace and prints the row's name in place of its
// raw bytes.
void PrintTo(const Failure& failure, std::ostream* out) { *out << failure.name; }

TEST_P(ManualFailureTest, SaysWhatWentWrongAndEnds) {
  const Failure& failure = GetParam();
  chosen = card.root() / "manual.pdf";
  // Runs after `chosen` is set, so that a row can replace it, as FolderMissing does.
  failure.arrange(*this);

  EXPECT_EQ(run(), manual::ManualResult::NotSaved);
  EXPECT_EQ(person.messages, (std::vector<ShownMessage>{{platform::MessageKind::Plain, failure.message}}));
  // Tells how far the job got: 0 means that nothing arrived, 1 that it ended after the login, 2
  // that the PDF was asked for as well.
  EXPECT_EQ(server.requests().size(), failure.requests);
  EXPECT_TRUE(opened.empty());
  EXPECT_FALSE(card.exists("manual.pdf"));
  if (failure.total >= 0) {
    EXPECT_EQ(update::progressState().current.load(), failure.current);
    EXPECT_EQ(update::progressState().total.load(), failure.total);
  }
  EXPECT_EQ(window.posted().back().message, update::WM_JOB_FINISHED);
}

// NoPassword ends before the counters are touched and so keeps 5 of 9, where the other rows that
// stop short of the download show 0 of 9. PdfTransferCut leaves its total unchecked.
INSTANTIATE_TEST_SUITE_P(
    Table, ManualFailureTest,
    ::testing::Values(
        Failure{.name = "NoPassword",
                .arrange = [](ManualDownloadTest& t) { t.record.password.clear(); },
                .message = strings::kNeedCredentials,
                .current = 5},
        Failure{.name = "ServerUnreachable",
                .arrange = [](ManualDownloadTest& t) { t.baseUrl = u"http://127.0.0.1:1/"; },
                .message = strings::kCannotConnect},
        Failure{.name = "ErrorText",
                .arrange =
                    [](ManualDownloadTest& t) {
                      t.server.reply("/script/manual.php", Reply{200, "Invalid serial"});
                    },
                .message = strings::kInvalidResponse,
                .requests = 1},
        Failure{.name = "OneByte",
                .arrange =
                    [](ManualDownloadTest& t) {
                      t.server.reply("/script/manual.php", Reply{200, "P"});
                    },
                .message = strings::kInvalidResponse,
                .requests = 1},
        Failure{.name = "PrefixCut",
                .arrange =
                    [](ManualDownloadTest& t) {
                      t.server.reply("/script/manual.php", Reply{200, "PDF AT: http:/"});
                    },
                .message = strings::kInvalidResponse,
                .requests = 1},
        Failure{.name = "PdfTransferCut",
                .arrange = [](ManualDownloadTest& t) { t.offer("/m/manual.pdf", Reply::cut(pdfBytes(64 * 1024))); },
                .message = strings::kDownloadError,
                .requests = 2,
                .total = -1},
        Failure{.name = "AddressTooLong",
                .arrange =
                    [](ManualDownloadTest& t) {
                      auto& test = t;
                      // The login succeeds, but 500 letters on top of the base and the extension
                      // make an address too long to request. It counts as a failed download, not
                      // as an invalid response, and the server sees the login only.
                      test.server.reply("/script/manual.php", Reply{200, "PDF AT: " + test.server.baseUrl() +
                                                                             std::string(500, 'a') + ".pdf"});
                    },
                .message = strings::kDownloadError,
                .requests = 1},
        Failure{.name = "FolderMissing",
                .arrange =
                    [](ManualDownloadTest& t) {
                      auto& test = t;
                      test.offer("/m/manual.pdf", Reply{200, "%PDF"});
                      // The parent folder does not exist and is not created for the person. The
                      // PDF has been fetched by then, hence two requests.
                      test.chosen = test.card.root() / "missing" / "manual.pdf";
                    },
                .message = strings::kCannotSaveFile,
                .requests = 2,
                .total = 0}),

    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ManualDownloadTest, AFolderInTheWayKeepsItsContentsAndNoTemporaryIsLeft) {
  offer("/m/manual.pdf", Reply{200, "%PDF"});
  card.write("taken/keep.txt", "kept");
  chosen = card.root() / "taken";
  EXPECT_EQ(run(), manual::ManualResult::NotSaved);
  EXPECT_EQ(person.messages, (std::vector<ShownMessage>{{platform::MessageKind::Plain, strings::kCannotSaveFile}}));
  // The cause must name the chosen path and carry the system's reason, EISDIR, and not an error of
  // some later clean-up step.
  EXPECT_EQ(person.messages.at(0).cause, platform::Cause::fileError(chosen->native(), EISDIR).text());
  EXPECT_EQ(card.read("taken/keep.txt"), "kept");
  // The iterator does not descend, so "taken" is the one entry expected; a temporary left beside
  // it would make two.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(card.root())) ++entries;
  EXPECT_EQ(entries, 1u);
}

// Both requests take the proxy the system names.
TEST_F(ManualDownloadTest, LoginAndDownloadGoThroughTheProxy) {
  testing_support::ForwardProxy proxy;
  offer("/m/manual.pdf", Reply{200, "%PDF-1.4 through the proxy"});
  chosen = card.root() / "manual.pdf";
  // Built here because run() passes no proxy lookup. This one returns true to say that it found a
  // proxy. The empty last callback leaves the job with nothing to open the file with, and the save
  // must succeed all the same.
  manual::ManualServices services{person,
                                  server.baseUrl16(),
                                  [&](std::u16string& found) {
                                    found = platform::utf8ToUtf16(proxy.url());
                                    return true;
                                  },
                                  [this](const std::u16string&) { return chosen; },
                                  {}};
  EXPECT_EQ(manual::runManualDownload(record, services), manual::ManualResult::Saved);
  EXPECT_EQ(card.read("manual.pdf"), "%PDF-1.4 through the proxy");
  const std::vector<std::string> lines = proxy.requestLines();
  ASSERT_EQ(lines.size(), 2u);
  // A client that talks to an HTTP proxy puts the full address into the request line, where a
  // direct request has only the path. The space at the end makes sure that the address stops
  // there.
  EXPECT_TRUE(lines[0].starts_with("POST " + server.baseUrl() + "script/manual.php ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("GET " + server.baseUrl() + "m/manual.pdf ")) << lines[1];
}

// A PDF larger than the memory the process may still take: the download
// stops where the reply cannot grow, and the person hears why. Run in a
// child with a cap on its address space, so the cap meets nothing else.
TEST_F(ManualDownloadTest, APdfThatDoesNotFitInMemoryIsAMemoryError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer ends the process at a failed allocation; the plain build runs this";
#endif
  // The body is 96 MiB and the cap below leaves 32 MiB of room, so the reply cannot fit. It is
  // allocated before the size is measured and does not use up that room.
  offer("/m/manual.pdf", Reply{200, std::string(96 << 20, 'p')});
  chosen = card.root() / "manual.pdf";
  const auto runWithLittleMemory = [this] {
    long pages = 0;
    // The first field of statm is the whole virtual size in pages, the same quantity that
    // RLIMIT_AS limits.
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (32 << 20);
    const rlimit limit{cap, cap};
    setrlimit(RLIMIT_AS, &limit);
    run();
    const std::vector<ShownMessage> memoryError{{platform::MessageKind::Plain, strings::kMemoryError}};
    // The child has its own copy of the fixture, so what its person heard is lost to the parent;
    // the exit code carries the verdict, 0 for exactly one memory error.
    std::exit(person.messages == memoryError ? 0 : 1);
  };
  EXPECT_EXIT(runWithLittleMemory(), ::testing::ExitedWithCode(0), "");
  // The folder on disk is common to both processes, so the parent can check that the child saved
  // nothing.
  EXPECT_FALSE(card.exists("manual.pdf"));
}

}  // namespace
