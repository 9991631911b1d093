#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/update/job_fixture.h"
#include "text/string_table.h"
#include "update/pass_ini.h"
#include "update/progress_state.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;
using platform::MessageKind;

TEST_F(JobTest, VerdictsLeadToTheirMessages) {
  const std::string shortList = std::string("L\0\0\0", 4);
  std::string badLength = buildFileList({makeEntry("a", "x")});
  badLength.pop_back();
  struct Case {
    const char* what;
    std::string reply;
    std::vector<int> answers;  // question answers
    int agreement;
    int registrationDialog;  // 0: not shown
    int32_t registrationResult;
    std::vector<ShownMessage> expected;
  };
  const Case cases[] = {
      {"empty reply", "", {}, 0, 0, 0, {message(MessageKind::Plain, strings::kInvalidResponse)}},
      {"one byte", "L", {}, 0, 0, 0, {message(MessageKind::Plain, strings::kInvalidResponse)}},
      {"unknown letter", "Zz", {}, 0, 0, 0, {message(MessageKind::Warning, strings::kInvalidResponse)}},
      {"lower-case verdict", "lx", {}, 0, 0, 0, {message(MessageKind::Warning, strings::kInvalidResponse)}},
      {"wrong login", "I!", {}, 0, 0, 0, {message(MessageKind::Plain, strings::kIncorrectCredentials)}},
      {"list under 30 bytes", shortList, {}, 0, 0, 0, {message(MessageKind::Warning, strings::kInvalidResponse)}},
      {"list of the wrong length",
       badLength,
       {},
       0,
       0,
       0,
       {{MessageKind::Warning, strings::format(u"%s (#2)", {strings::lookup(strings::kInvalidResponse)})}}},
      {"unconfirmed, No",
       "P.",
       {platform::IDNO},
       0,
       0,
       0,
       {message(MessageKind::Question, strings::kConfirmationPending)}},
      {"unregistered, policy denied",
       "U.",
       {},
       platform::IDCANCEL,
       0,
       0,
       {message(MessageKind::Warning, strings::kRegistrationIncomplete)}},
      {"unregistered, form cancelled",
       "U.",
       {},
       platform::IDOK,
       platform::IDCANCEL,
       0,
       {message(MessageKind::Error, strings::kRegistrationRequired)}},
      {"unregistered, server refused",
       "U.",
       {},
       platform::IDOK,
       platform::IDOK,
       -2,
       {message(MessageKind::Warning, strings::kRegistrationNoConnection)}},
      {"unconfirmed, Yes, accepted",
       "P.",
       {platform::IDYES},
       platform::IDOK,
       platform::IDOK,
       0,
       {message(MessageKind::Question, strings::kConfirmationPending),
        message(MessageKind::Information, strings::kCheckConfirmationEmail)}},
  };
  for (const Case& c : cases) {
    person = ScriptedPerson();
    person.questionAnswers.assign(c.answers.begin(), c.answers.end());
    person.agreementResult = c.agreement;
    net::HttpRequest* registrationRequest = nullptr;
    person.registration = [&](net::HttpRequest* request, int32_t* result) {
      registrationRequest = request;
      EXPECT_EQ(*result, 0);
      if (c.registrationDialog == platform::IDOK) *result = c.registrationResult;
      return c.registrationDialog;
    };
    server.reply("/script/update.php", Reply{200, c.reply});
    server.clearRequests();

    const bool accepted = c.registrationDialog == platform::IDOK && c.registrationResult == 0;
    EXPECT_EQ(run().outcome, accepted ? update::JobOutcome::Registered : update::JobOutcome::NotCompleted) << c.what;
    EXPECT_EQ(person.messages, c.expected) << c.what;
    EXPECT_EQ(person.registrationRuns, c.registrationDialog != 0 ? 1 : 0) << c.what;
    EXPECT_EQ(registrationRequest != nullptr, c.registrationDialog != 0) << c.what;
    // Nothing but the update check goes out on these verdicts.
    EXPECT_EQ(server.requests().size(), 1u) << c.what;
  }
}

TEST_F(JobTest, ClientUpdateVerdictGoesToTheClientUpdate) {
  server.reply("/script/update.php", Reply{200, "Client Update: http://host/new.exe"});
  EXPECT_EQ(run().outcome, update::JobOutcome::NewClientWaiting);
  EXPECT_EQ(clientUpdateReplies, std::vector<std::string>{"Client Update: http://host/new.exe"});
  EXPECT_TRUE(person.messages.empty());
}

TEST_F(JobTest, MissingCredentialsSendNothing) {
  for (auto [serial, password] : {std::pair{u"123", u""}, std::pair{u"", u"pw"}}) {
    person = ScriptedPerson();
    record.serialNumber = serial;
    record.password = password;
    EXPECT_EQ(run(), update::JobResult::failed(strings::kNeedCredentials));
    EXPECT_EQ(person.messages, (std::vector{message(MessageKind::Plain, strings::kNeedCredentials)}));
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(window.posted().empty());
}

TEST_F(JobTest, UnreachableServerIsReported) {
  server.reply("/script/update.php", Reply{200, "partial", {}, true});
  EXPECT_EQ(run(), update::JobResult::failed(strings::kCannotConnect));
  EXPECT_EQ(person.messages, (std::vector{message(MessageKind::Plain, strings::kCannotConnect)}));
}

TEST_F(JobTest, UpdateCheckBodyCarriesNotifyAndBatchOnlyWhenSet) {
  server.reply("/script/update.php", Reply{200, "I!"});
  struct Case {
    int32_t notify;
    bool batch;
    std::string body;
  };
  for (const Case& c : {Case{0, false, "serial=123456789&pwd=secret&clientversion=308"},
                        Case{1, false, "serial=123456789&pwd=secret&notify=1&clientversion=308"},
                        Case{1, true, "serial=123456789&pwd=secret&notify=1&batch=1&clientversion=308"},
                        Case{0, true, "serial=123456789&pwd=secret&batch=1&clientversion=308"}}) {
    server.clearRequests();
    record.notifyFlag = c.notify;
    record.batchFlag = c.batch;
    run();
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "POST");
    EXPECT_EQ(server.requests()[0].path, "/script/update.php");
    EXPECT_EQ(server.requests()[0].body, c.body);
  }
}

TEST_F(JobTest, FullRunFetchesWhatDiffersAndRecordsIt) {
  const std::string one = "first file";
  const std::string two(100, 'z');
  const std::string same = "already here";
  card.write("keep.txt", same);
  const std::vector entries = {makeEntry("keep.txt", same), makeEntry("bin\\one.dat", one),
                               makeEntry("a\\b\\two.dat", two, 1, "rev2")};
  serveList(entries, {same, one, two});
  record.password = u"typed-pw";

  EXPECT_EQ(run().outcome, update::JobOutcome::Completed);
  EXPECT_EQ(person.messages, (std::vector{message(MessageKind::Information, strings::kUpdateComplete)}));
  EXPECT_EQ(trace(), (std::vector<std::string>{
                         "POST /script/update.php serial=123456789&pwd=typed-pw&notify=1&clientversion=308",
                         "POST /script/get.php f=1", "POST /script/get.php f=2", "POST /script/get.php f=-1"}));
  for (size_t i = 1; i < server.requests().size(); ++i) EXPECT_EQ(server.requests()[i].cookie, "sid=42");

  EXPECT_EQ(card.read("bin/one.dat"), one);
  EXPECT_EQ(card.read("a/b/two.dat"), two);
  EXPECT_EQ(card.read("pass.ini"), "serial=123456789\r\r\npass=typed-pw\r\r\n");
  EXPECT_EQ(card.read("ver.dat"), buildVerDat(entries));
  EXPECT_EQ(update::progressState().current.load(), 3);
  EXPECT_EQ(update::progressState().total.load(), 3);
}

TEST_F(JobTest, StatusTextOfAOneFileRun) {
  serveList({makeEntry("f.bin", std::string(100, 'x'))}, {std::string(100, 'x')});
  run();
  EXPECT_EQ(window.lastStatus(), u"Connecting to server.. \r\nDownloading file: f.bin - 100 bytes: OK\r\n");
  const auto snapshots = window.statusSnapshots();
  ASSERT_EQ(snapshots.size(), 4u);
  EXPECT_EQ(snapshots[1], u"Connecting to server.. \r\nDownloading file: f.bin");
}

TEST_F(JobTest, CurrentCardFetchesNothingAndWritesNothing) {
  const std::vector entries = {makeEntry("a.txt", "aaa"), makeEntry("d\\b.txt", "bbb")};
  card.write("a.txt", "aaa");
  card.write("d/b.txt", "bbb");
  serveList(entries, {});
  for (bool batch : {false, true}) {
    person = ScriptedPerson();
    server.clearRequests();
    record.batchFlag = batch;
    EXPECT_EQ(run().outcome, update::JobOutcome::Completed);
    EXPECT_EQ(trace(), (std::vector<std::string>{"POST /script/update.php serial=123456789&pwd=secret&notify=1" +
                                                     std::string(batch ? "&batch=1" : "") + "&clientversion=308",
                                                 "POST /script/get.php f=-1"}));
    const std::vector<ShownMessage> expected =
        batch ? std::vector<ShownMessage>{} : std::vector{message(MessageKind::Information, strings::kUpToDate)};
    EXPECT_EQ(person.messages, expected);
    EXPECT_EQ(update::progressState().current.load(), 2);
  }
  EXPECT_FALSE(card.exists("ver.dat"));
  EXPECT_FALSE(card.exists("pass.ini"));
}

TEST_F(JobTest, RevisionCheckedEntriesAreJudgedByVerDat) {
  const std::string contents = "app v2";
  auto listed = makeEntry("sys\\app.bin", contents, 1, "rev-2");
  listed.digest = md5("what the server built");  // a revision entry is not judged by the list's digest
  struct Case {
    const char* what;
    std::vector<net::FileEntry> verDat;  // empty: no ver.dat
    bool fetched;
  };
  const Case cases[] = {
      {"no ver.dat", {}, true},
      {"record by base name", {makeEntry("app.bin", contents, 1, "rev-2")}, false},
      {"record by full name", {makeEntry("other", "x"), makeEntry("sys\\app.bin", contents, 1, "rev-2")}, false},
      {"first match has another tag",
       {makeEntry("app.bin", contents, 1, "rev-1"), makeEntry("sys\\app.bin", contents, 1, "rev-2")},
       true},
      {"record digest differs from the card", {makeEntry("app.bin", "older", 1, "rev-2")}, true},
      {"name compared with case", {makeEntry("APP.BIN", contents, 1, "rev-2")}, true},
  };
  serveList({listed}, {contents});
  for (const Case& c : cases) {
    std::filesystem::remove("ver.dat");
    if (!c.verDat.empty()) card.write("ver.dat", buildVerDat(c.verDat));
    card.write("sys/app.bin", contents);
    server.clearRequests();
    person = ScriptedPerson();
    run();
    EXPECT_EQ(server.requests().size(), c.fetched ? 3u : 2u) << c.what;
  }
}

TEST_F(JobTest, CurrentRevisionEntryTakesTheCardDigestIntoVerDat) {
  const std::string contents = "app";
  auto current = makeEntry("app.bin", contents, 1, "r1");
  current.digest = md5("stale");
  card.write("app.bin", contents);
  card.write("ver.dat", buildVerDat({makeEntry("app.bin", contents, 1, "r1")}));
  serveList({current, makeEntry("new.bin", "n")}, {contents, "n"});
  EXPECT_EQ(run().outcome, update::JobOutcome::Completed);
  const std::string verDat = card.read("ver.dat");
  ASSERT_EQ(verDat.size(), 2 * net::kEntrySize);
  EXPECT_EQ(verDat.substr(268, 16), std::string(reinterpret_cast<const char*>(md5(contents).data()), 16));
}

TEST_F(JobTest, FailureOnTheThirdOfFiveKeepsWhatWasWrittenAndTheRecords) {
  struct Case {
    const char* what;
    Reply thirdReply;
    strings::StringId messageId;
  };
  const Case cases[] = {
      {"transfer cut", Reply{200, "BFpart", {}, true}, strings::kDownloadIncomplete1},
      {"marker only", Reply{200, "BF"}, strings::kDownloadIncomplete2},
      {"no marker", Reply{500, "<html>error</html>"}, strings::kDownloadIncomplete3},
  };
  for (const Case& c : cases) {
    std::vector<net::FileEntry> entries;
    for (int i = 0; i < 5; ++i) entries.push_back(makeEntry("f" + std::to_string(i), "data" + std::to_string(i)));
    server.reply("/script/update.php", Reply{200, buildFileList(entries)});
    server.on("/script/get.php", [&](const RecordedRequest& request) {
      if (request.body == "f=2") return c.thirdReply;
      return Reply{200, "BFdata" + request.body.substr(2)};
    });
    card.write("pass.ini", "serial=old\npass=old\n");
    card.write("ver.dat", "old record");
    server.clearRequests();
    person = ScriptedPerson();

    // The run names the cause it told first, not the "Update failed" after it.
    EXPECT_EQ(run(), update::JobResult::failed(c.messageId)) << c.what;
    EXPECT_EQ(trace(), (std::vector<std::string>{"POST /script/update.php " + server.requests()[0].body,
                                                 "POST /script/get.php f=0", "POST /script/get.php f=1",
                                                 "POST /script/get.php f=2", "POST /script/get.php f=-1"}))
        << c.what;
    EXPECT_EQ(person.messages, (std::vector{message(MessageKind::Plain, c.messageId),
                                            message(MessageKind::Warning, strings::kUpdateFailed)}))
        << c.what;
    EXPECT_EQ(card.read("f0"), "data0");
    EXPECT_EQ(card.read("f1"), "data1");
    EXPECT_FALSE(card.exists("f3"));
    EXPECT_EQ(card.read("pass.ini"), "serial=old\npass=old\n");
    EXPECT_EQ(card.read("ver.dat"), "old record");
    for (int i = 0; i < 5; ++i) std::filesystem::remove("f" + std::to_string(i));
  }
}

TEST_F(JobTest, NamesThatLeaveTheCardAreNeverWritten) {
  std::vector<net::FileEntry> entries;
  for (const char* name :
       {"..\\x.bin", "\\abs.bin", "/abs.bin", "C:x.bin", "a\\..\\..\\x.bin", "a/../../x.bin", "..", "d:\\x"}) {
    entries.push_back(makeEntry(name, "evil"));
  }
  // A name field of 248 bytes with no terminating zero.
  entries.push_back(makeEntry("", "evil"));
  entries.back().name.fill('n');
  for (const auto& entry : entries) {
    const std::string what(entry.name.data(), 20);
    serveList({entry}, {"evil"});
    person = ScriptedPerson();
    EXPECT_EQ(run().outcome, update::JobOutcome::NotCompleted) << what;
    EXPECT_EQ(person.messages, (std::vector{ShownMessage{MessageKind::Plain, u"Cannot create file (1)"},
                                            message(MessageKind::Warning, strings::kUpdateFailed)}))
        << what;
  }
  EXPECT_FALSE(std::filesystem::exists(card.root().parent_path() / "x.bin"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(card.root()), {}), 0);
}

TEST_F(JobTest, TheListCannotReplaceTheClientPrograms) {
  card.write("meridax.exe", "signed client");
  card.write("sub/meridax.exe", "old");
  struct Case {
    const char* name;
    bool written;
  };
  const Case cases[] = {
      {"meridax.exe", false},     {"MERIDAX.EXE", false},    {"New_Meridax.exe", false}, {"old_meridax.EXE", false},
      {".\\meridax.exe", false},  {"meridax.exe.", false},   {"meridax.exe .", false},   {"NEW_ME~1.EXE", false},
      {"sub\\meridax.exe", true}, {"meridax.exe.bak", true}, {"meridax~x.exe", true},
  };
  for (const Case& c : cases) {
    // The client name is the third entry: index + 1 is 3.
    serveList({makeEntry("a.txt", "a"), makeEntry("b.txt", "b"), makeEntry(c.name, "unsigned")},
              {"a", "b", "unsigned"});
    person = ScriptedPerson();
    run();
    const std::vector<ShownMessage> refused{ShownMessage{MessageKind::Plain, u"Cannot create file (3)"},
                                            message(MessageKind::Warning, strings::kUpdateFailed)};
    const std::vector<ShownMessage> written{message(MessageKind::Information, strings::kUpdateComplete)};
    EXPECT_EQ(person.messages, c.written ? written : refused) << c.name;
    EXPECT_EQ(card.read("meridax.exe"), "signed client") << c.name;
  }
  EXPECT_EQ(card.read("sub/meridax.exe"), "unsigned");
  for (const char* other : {"new_meridax.exe", "old_meridax.exe", "NEW_ME~1.EXE"}) EXPECT_FALSE(card.exists(other));
}

TEST_F(JobTest, AStalledServerFailsItsTransferAfterTheStallTime) {
  stallTimeout = std::chrono::seconds(1);
  const auto entry = makeEntry("f.bin", "contents");
  struct Case {
    const char* what;
    std::string stalledBody;  // the request whose reply stalls
    std::vector<ShownMessage> expected;
    bool recordsWritten;
  };
  const Case cases[] = {
      {"file fetch",
       "f=0",
       {message(MessageKind::Plain, strings::kDownloadIncomplete1),
        message(MessageKind::Warning, strings::kUpdateFailed)},
       false},
      {"end of session", "f=-1", {message(MessageKind::Information, strings::kUpdateComplete)}, true},
  };
  for (const Case& c : cases) {
    std::filesystem::remove("ver.dat");
    std::filesystem::remove("pass.ini");
    std::filesystem::remove("f.bin");
    server.reply("/script/update.php", Reply{200, buildFileList({entry})});
    server.on("/script/get.php", [stalledBody = c.stalledBody](const RecordedRequest& request) {
      if (request.body == stalledBody) return Reply::stalled("BF");
      return Reply{200, request.body == "f=0" ? "BFcontents" : "bye"};
    });
    person = ScriptedPerson();
    run();
    EXPECT_EQ(person.messages, c.expected) << c.what;
    EXPECT_EQ(card.exists("ver.dat"), c.recordsWritten) << c.what;
    EXPECT_EQ(card.exists("pass.ini"), c.recordsWritten) << c.what;
  }
  server.releaseStalls();
}

TEST_F(JobTest, CreationFailuresNameTheEntry) {
  std::vector<net::FileEntry> entries;
  std::vector<std::string> contents;
  for (int i = 0; i < 4; ++i) {
    entries.push_back(makeEntry("ok" + std::to_string(i), "x"));
    contents.push_back("x");
    card.write("ok" + std::to_string(i), "x");
  }
  entries.push_back(makeEntry("a\\b\\c.dat", "c"));
  contents.push_back("c");
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::u16string expected;
  };
  const Case cases[] = {
      {"a file stands where a directory must go", [&] { card.write("a", "file"); }, u"Cannot create file (1005)"},
      {"a directory stands where the file must go", [&] { std::filesystem::create_directories("a/b/c.dat"); },
       u"Cannot create file (5)"},
      {"a link stands where the file must go",
       [&] {
         std::filesystem::create_directories("a/b");
         std::filesystem::create_symlink("/dev/full", "a/b/c.dat");
       },
       u"Cannot create file (5)"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all("a");
    c.prepare();
    serveList(entries, contents);
    person = ScriptedPerson();
    EXPECT_EQ(run().outcome, update::JobOutcome::NotCompleted) << c.what;
    EXPECT_EQ(person.messages, (std::vector{ShownMessage{MessageKind::Plain, c.expected},
                                            message(MessageKind::Warning, strings::kUpdateFailed)}))
        << c.what;
  }
}

// A card may hold links off the card, FIFOs and links to devices where the
// list names files, folders, ver.dat or pass.ini. None of them may be written
// through, and none may block the run (a blocking open or a read of /dev/zero
// would hang this test, which is the fault). Listed sizes of 0 make the old
// way of reading them reach the digest.
TEST_F(JobTest, LinksAndSpecialFilesOnTheCardAreRefused) {
  const fs::path outside = card.outside();
  card.write("victim.txt", "untouched");
  fs::rename("victim.txt", outside / "victim.txt");
  const auto failedCreate = std::vector{ShownMessage{MessageKind::Plain, u"Cannot create file (1)"},
                                        message(MessageKind::Warning, strings::kUpdateFailed)};
  const auto failedRecords = std::vector{message(MessageKind::Warning, strings::kUpdateFailed)};
  struct Case {
    const char* what;
    std::function<void()> prepare;
    net::FileEntry listed;
    std::vector<ShownMessage> expected;
  };
  const Case cases[] = {
      {"linked folder", [&] { fs::create_symlink(outside, "sub"); }, makeEntry("sub\\victim.txt", ""), failedCreate},
      {"linked folder, new subfolder", [&] { fs::create_symlink(outside, "sub"); }, makeEntry("sub\\new\\x.txt", ""),
       failedCreate},
      {"linked file", [&] { fs::create_symlink(outside / "victim.txt", "victim.txt"); }, makeEntry("victim.txt", ""),
       failedCreate},
      {"FIFO under the listed name", [] { ::mkfifo("f.bin", 0644); }, makeEntry("f.bin", ""), failedCreate},
      {"listed name linked to /dev/zero", [] { fs::create_symlink("/dev/zero", "z.bin"); }, makeEntry("z.bin", ""),
       failedCreate},
      {"ver.dat as a FIFO", [] { ::mkfifo("ver.dat", 0644); }, makeEntry("r.bin", "", 1, "rev"), failedRecords},
      {"pass.ini as a FIFO", [] { ::mkfifo("pass.ini", 0644); }, makeEntry("n.bin", ""), failedRecords},
  };
  for (const Case& c : cases) {
    for (const char* name : {"sub", "victim.txt", "f.bin", "z.bin", "ver.dat", "pass.ini", "r.bin", "n.bin"}) {
      fs::remove(name);
    }
    c.prepare();
    serveList({c.listed}, {"x"});
    person = ScriptedPerson();
    EXPECT_EQ(run().outcome, update::JobOutcome::NotCompleted) << c.what;
    EXPECT_EQ(person.messages, c.expected) << c.what;
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), {}), 1) << c.what;
    EXPECT_EQ(card.read(outside / "victim.txt"), "untouched") << c.what;
  }
  // The window and the console read pass.ini before a run: a FIFO gives no
  // credentials rather than a hang.
  update::Credentials credentials;
  update::readPassIni(credentials);
  EXPECT_TRUE(credentials.serialNumber.empty());
  EXPECT_EQ(fs::symlink_status("pass.ini").type(), fs::file_type::fifo);
}

TEST_F(JobTest, ThreadProcedureReportsTheEndAndClosesAfterABatchRun) {
  server.reply("/script/update.php", Reply{200, "I!"});
  for (bool batch : {false, true}) {
    RecordingWindow target;
    update::JobServices services{person, server.baseUrl16(), nullptr, nullptr};
    auto job = std::make_unique<update::JobRecord>(record);
    job->window = &target;
    job->batchFlag = batch;
    update::updateThreadProc(std::move(job), services);
    std::vector<PostedMessage> expected = {{update::WM_PROGRESS, 0}, {update::WM_JOB_FINISHED, 0}};
    if (batch) expected.push_back({update::WM_RESTART_OR_CLOSE, 0});
    EXPECT_EQ(target.posted(), expected);
  }
}

}  // namespace
}  // namespace testing_support
