// Several fetches of a run on their way at once: what the person, the card
// and the server see stays in list order.

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/update/job_fixture.h"
#include "update/progress_state.h"
#include "update/temporary_names.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;
using platform::MessageKind;

// Long enough for any fetch begun ahead to reach the server; a run that
// never begins one only makes its test wait this long once, then fail.
constexpr auto kInFlightWait = std::chrono::seconds(10);

// Counts the file requests the server has seen or answered, so that a reply
// can be held until the fetches after it have reached the server.
class Arrivals {
 public:
  void add(const std::string& body) {
    std::lock_guard lock(m_mutex);
    m_bodies.insert(body);
    m_changed.notify_all();
  }
  // True when every body in `wanted` arrived within the wait.
  bool waitFor(const std::set<std::string>& wanted) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, kInFlightWait, [&] {
      return std::includes(m_bodies.begin(), m_bodies.end(), wanted.begin(), wanted.end());
    });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::set<std::string> m_bodies;
};

// The names moved into place in a folder, in the order the file system saw
// the moves.
class PlacedNames {
 public:
  explicit PlacedNames(const fs::path& folder) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (m_fd >= 0) ::inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_TO);
  }
  ~PlacedNames() {
    if (m_fd >= 0) ::close(m_fd);
  }
  PlacedNames(const PlacedNames&) = delete;
  PlacedNames& operator=(const PlacedNames&) = delete;

  std::vector<std::string> take() {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0) names.emplace_back(event->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return names;
  }

 private:
  int m_fd;
};

std::vector<std::string> temporariesOn(const fs::path& card) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(card)) {
    if (entry.path().filename().string().starts_with(update::kDownloadTemporaryPrefix)) {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

std::vector<net::FileEntry> fiveFiles(const std::vector<std::string>& names) {
  std::vector<net::FileEntry> entries;
  for (size_t i = 0; i < names.size(); ++i) entries.push_back(makeEntry(names[i], "data" + std::to_string(i)));
  return entries;
}

TEST_F(JobTest, FilesArrivingOutOfOrderArePutInPlaceInListOrder) {
  const std::vector<std::string> names{"f0", "f1", "f2", "f3", "f4"};
  server.reply("/script/update.php", Reply{200, buildFileList(fiveFiles(names))});
  Arrivals answered;
  bool othersWentFirst = false;
  server.on("/script/get.php", [&](const RecordedRequest& request) {
    // The first file's reply waits until every other one has been answered.
    if (request.body == "f=0") othersWentFirst = answered.waitFor({"f=1", "f=2", "f=3", "f=4"});
    const Reply reply{200, "BFdata" + request.body.substr(2)};
    answered.add(request.body);
    return reply;
  });
  PlacedNames placed(card.root());

  ASSERT_EQ(run(), update::JobResult{update::JobOutcome::Completed});
  EXPECT_TRUE(othersWentFirst) << "the later fetches were not on their way while the first waited";
  std::vector<std::string> listed = placed.take();
  std::erase_if(listed,
                [&](const std::string& name) { return std::find(names.begin(), names.end(), name) == names.end(); });
  EXPECT_EQ(listed, names);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(card.read(names[i]), "data" + std::to_string(i));
  EXPECT_EQ(window.lastStatus(),
            u"Connecting to server.. \r\n"
            u"Downloading file: f0 - 5 bytes: OK\r\nDownloading file: f1 - 5 bytes: OK\r\n"
            u"Downloading file: f2 - 5 bytes: OK\r\nDownloading file: f3 - 5 bytes: OK\r\n"
            u"Downloading file: f4 - 5 bytes: OK\r\n");
  EXPECT_EQ(update::progressState().current.load(), 5);
}

struct InFlightFailure {
  const char* what;
  Reply thirdReply;
  strings::StringId message;
};

void PrintTo(const InFlightFailure& row, std::ostream* out) { *out << row.what; }

// The ways the third file of a run fails, each with its message.
const InFlightFailure kThirdReplies[] = {
    {.what = "transfer cut", .thirdReply = Reply::cut("BFpart"), .message = strings::kDownloadIncomplete1},
    {.what = "marker only", .thirdReply = Reply{200, "BF"}, .message = strings::kDownloadIncomplete2},
    {.what = "no marker", .thirdReply = Reply{500, "<html>error</html>"}, .message = strings::kDownloadIncomplete3},
};

class FailureOnTheThirdOfFiveInFlight : public JobTest, public ::testing::WithParamInterface<InFlightFailure> {};

// What the download temporaries on the card hold, sorted.
std::vector<std::string> keptContents(const fs::path& card) {
  std::vector<std::string> found;
  for (const std::string& path : temporariesOn(card)) {
    std::ifstream in(path, std::ios::binary);
    found.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// What the run got of the failing file ("part" of it when its transfer was
// cut), to follow the others' "data..." in sorted order.
std::vector<std::string> keptOfTheThird(const InFlightFailure& failure) {
  return failure.message == strings::kDownloadIncomplete1 ? std::vector<std::string>{"part"}
                                                          : std::vector<std::string>{};
}

// The two files after the failing one, in a folder of their own that the
// card does not have, are on their way when the third fails: neither is put
// in place, but what they fetched is kept for the next run, which puts
// them in place without fetching them again and leaves no temporary.
TEST_P(FailureOnTheThirdOfFiveInFlight, KeepsWhatTheFilesAfterItFetchedForTheNextRun) {
  const std::vector<std::string> names{"f0", "f1", "f2", "later\\f3", "later\\f4"};
  server.reply("/script/update.php", Reply{200, buildFileList(fiveFiles(names))});
  Arrivals asked;
  bool laterInFlight = false;
  server.on("/script/get.php", [&, third = GetParam().thirdReply](const RecordedRequest& request) {
    asked.add(request.body);
    if (request.body != "f=2") return Reply{200, "BFdata" + request.body.substr(2)};
    laterInFlight = asked.waitFor({"f=3", "f=4"});
    return third;
  });
  card.write("pass.ini", "serial=old\npass=old\n");
  card.write("ver.dat", "old record");

  EXPECT_EQ(run(), update::JobResult::failed(GetParam().message));
  EXPECT_TRUE(laterInFlight) << "the fetches after the third were not on their way";
  EXPECT_EQ(person.messages, (std::vector<ShownMessage>{{MessageKind::Plain, GetParam().message},
                                                        {MessageKind::Warning, strings::kUpdateFailed}}));
  EXPECT_EQ(card.read("f0"), "data0");
  EXPECT_EQ(card.read("f1"), "data1");
  EXPECT_FALSE(card.exists("f2"));
  EXPECT_FALSE(card.exists("later/f3"));
  EXPECT_FALSE(card.exists("later/f4"));
  // A later file whose reply had not reached the client when the third
  // failed has nothing to keep; one whose reply had is kept whole.
  const std::vector<std::string> kept = keptContents(card.root());
  const auto keptWhole = [&kept](const std::string& contents) {
    return std::find(kept.begin(), kept.end(), contents) != kept.end();
  };
  std::vector<std::string> expectedKept = keptOfTheThird(GetParam());
  for (const char* later : {"data3", "data4"}) {
    if (keptWhole(later)) expectedKept.push_back(later);
  }
  std::sort(expectedKept.begin(), expectedKept.end());
  EXPECT_EQ(kept, expectedKept);
  EXPECT_EQ(card.read("pass.ini"), "serial=old\npass=old\n");
  EXPECT_EQ(card.read("ver.dat"), "old record");
  EXPECT_EQ(window.lastStatus().find(u"f3"), std::u16string::npos);

  // The same requests as one after the other, but for the later files
  // asked for while the third was on its way.
  EXPECT_EQ(
      traceOfOverlappedFetches(),
      (std::vector<std::string>{"POST /script/update.php " + server.requests()[0].body, "POST /script/get.php f=0",
                                "POST /script/get.php f=1", "POST /script/get.php f=2", "POST /script/get.php f=3",
                                "POST /script/get.php f=4", "POST /script/get.php f=-1"}));

  server.clearRequests();
  serveFiles({"data0", "data1", "data2", "data3", "data4"});
  ASSERT_EQ(run(), update::JobResult{update::JobOutcome::Completed});
  // Only what was not kept whole is fetched again.
  std::vector<std::string> again{"POST /script/update.php " + server.requests()[0].body, "POST /script/get.php f=2"};
  if (!keptWhole("data3")) again.push_back("POST /script/get.php f=3");
  if (!keptWhole("data4")) again.push_back("POST /script/get.php f=4");
  again.push_back("POST /script/get.php f=-1");
  EXPECT_EQ(traceOfOverlappedFetches(), again);
  EXPECT_EQ(card.read("later/f3"), "data3");
  EXPECT_EQ(card.read("later/f4"), "data4");
  EXPECT_EQ(temporariesOn(card.root()), std::vector<std::string>{});
  EXPECT_FALSE(card.exists(".meridax-runs"));
}

INSTANTIATE_TEST_SUITE_P(Replies, FailureOnTheThirdOfFiveInFlight, ::testing::ValuesIn(kThirdReplies), NameFromWhat());

class NoFetchAfterAFailure : public JobTest, public ::testing::WithParamInterface<InFlightFailure> {};

// Four connections: the third file fails while the three after it are on
// their way, their replies begun and held. Once the failure is known the
// run asks for nothing more (a connection is free for the seventh file at
// once), lets the fetches in flight go, and only then ends the session:
// the server sees the end last.
TEST_P(NoFetchAfterAFailure, EndsTheSessionAfterTheFetchesInFlightAndBeginsNoOther) {
  connections = 4;
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) names.push_back("f" + std::to_string(i));
  server.reply("/script/update.php", Reply{200, buildFileList(fiveFiles(names))});
  Arrivals asked;
  bool laterInFlight = false;
  server.on("/script/get.php", [&, third = GetParam().thirdReply](const RecordedRequest& request) {
    asked.add(request.body);
    if (request.body == "f=0" || request.body == "f=1" || request.body == "f=-1") {
      return Reply{200, "BFdata" + request.body.substr(2)};
    }
    if (request.body != "f=2") return Reply::stalled("BFdata" + request.body.substr(2));
    laterInFlight = asked.waitFor({"f=3", "f=4", "f=5"});
    return third;
  });

  EXPECT_EQ(run(), update::JobResult::failed(GetParam().message));
  EXPECT_TRUE(laterInFlight) << "the fetches after the third were not on their way";
  std::vector<std::string> fetches;
  for (const RecordedRequest& request : server.requests()) {
    if (request.path == "/script/get.php") fetches.push_back(request.body);
  }
  ASSERT_FALSE(fetches.empty());
  EXPECT_EQ(fetches.back(), "f=-1") << "a fetch reached the server after the end of the session";
  fetches.pop_back();
  std::sort(fetches.begin(), fetches.end());
  EXPECT_EQ(fetches, (std::vector<std::string>{"f=0", "f=1", "f=2", "f=3", "f=4", "f=5"}));
  EXPECT_EQ(card.read("f1"), "data1");
  EXPECT_FALSE(card.exists("f2"));
  EXPECT_FALSE(card.exists("f3"));
  // The held replies had sent all their bytes: kept whole.
  std::vector<std::string> kept = keptOfTheThird(GetParam());
  kept.insert(kept.begin(), {"data3", "data4", "data5"});
  EXPECT_EQ(keptContents(card.root()), kept);
}

INSTANTIATE_TEST_SUITE_P(Replies, NoFetchAfterAFailure, ::testing::ValuesIn(kThirdReplies), NameFromWhat());

// Every connection of the run carries the session's cookies, and a cookie a
// file's reply sets is the session's from then on.
TEST_F(JobTest, EveryFetchCarriesTheSessionsCookies) {
  const std::vector<std::string> names{"f0", "f1", "f2", "f3", "f4"};
  server.reply("/script/update.php", Reply{200, buildFileList(fiveFiles(names)), {{"Set-Cookie", "sid=42; Path=/"}}});
  server.on("/script/get.php", [](const RecordedRequest& request) {
    if (request.body == "f=1") return Reply{200, "BFdata1", {{"Set-Cookie", "late=7; Path=/"}}};
    return Reply{200, "BFdata" + request.body.substr(2)};
  });

  ASSERT_EQ(run(), update::JobResult{update::JobOutcome::Completed});
  const std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 7u);
  for (size_t i = 1; i < requests.size(); ++i) {
    EXPECT_NE(requests[i].cookie.find("sid=42"), std::string::npos) << requests[i].body;
  }
  EXPECT_EQ(requests.back().body, "f=-1");
  EXPECT_NE(requests.back().cookie.find("late=7"), std::string::npos) << requests.back().cookie;
}

// A later entry of the same name as one on its way is checked only once
// that one is in place: it is then current, as it is when the run goes one
// file after the other.
TEST_F(JobTest, ALaterEntryOfTheSameNameWaitsForTheFirst) {
  const std::vector<net::FileEntry> entries{makeEntry("a.map", "same"), makeEntry("b.map", "other"),
                                            makeEntry("a.map", "same")};
  serveList(entries, {"same", "other", "same"});

  ASSERT_EQ(run(), update::JobResult{update::JobOutcome::Completed});
  EXPECT_EQ(trace().size(), 4u);  // the list, two files and the end of the session
  EXPECT_EQ(card.read("a.map"), "same");
}

// Each request as the server reads it: the request line, the body and every
// header the client sent (what the server adds about the connection
// aside).
std::vector<std::string> wireRequests(const TestServer& server) {
  std::vector<std::string> out;
  for (const RecordedRequest& request : server.requests()) {
    std::string line = request.method + " " + request.path + " [" + request.body + "]";
    for (const auto& [name, value] : request.headers) {
      if (name.starts_with("REMOTE_") || name.starts_with("LOCAL_")) continue;
      line += " | " + name + ": " + value;
    }
    out.push_back(line);
  }
  return out;
}

// One connection: the run asks for one file after the other, every request
// as it always was, and none for the current file between them.
TEST_F(JobTest, OneConnectionSendsTheRequestsOfOneFileAfterTheOther) {
  connections = 1;
  const std::vector<net::FileEntry> entries{makeEntry("a.map", "aaa"), makeEntry("b.map", "bbb"),
                                            makeEntry("c.map", "ccc")};
  server.reply("/script/update.php", Reply{200, buildFileList(entries), {{"Set-Cookie", "sid=42; Path=/"}}});
  serveFiles({"aaa", "bbb", "ccc"});
  card.write("b.map", "bbb");

  ASSERT_EQ(run(), update::JobResult{update::JobOutcome::Completed});
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  const auto fetch = [&host](const std::string& body) {
    return "POST /script/get.php [" + body + "] | Accept: */* | Content-Length: " + std::to_string(body.size()) +
           " | Content-Type: application/x-www-form-urlencoded | Cookie: sid=42 | Host: " + host +
           " | User-Agent: kvl-updater/1.0";
  };
  const std::vector<std::string> seen = wireRequests(server);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(seen.begin() + 1, seen.end()),
            (std::vector<std::string>{fetch("f=0"), fetch("f=2"), fetch("f=-1")}));
}

}  // namespace
}  // namespace testing_support
