/*
 * Runs whole update jobs through the fixture and judges each by what it left behind: the outcome,
 * the messages shown, the requests the server recorded and the files on the card. A test sets up
 * the server's replies, the card and the run's record, calls run(), then reads those traces. Tests
 * that run more than once reset the person, and clear the recorded requests where they count them,
 * since both would otherwise carry over. Many paths are relative, so the tests rely on the card's
 * folder being the current directory. Table rows run either in a loop over one shared card or as
 * parameterised tests that each get a fresh fixture.
 */
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/update/job_fixture.h"
#include "text/string_table.h"
#include "update/leftovers.h"
#include "update/pass_ini.h"
#include "update/progress_state.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;
using platform::IDCANCEL;
using platform::IDNO;
using platform::IDOK;
using platform::IDYES;
using platform::MessageKind;

// A job test for each row of a table, each on a fresh card with a fresh
// server and person.
template <typename Row>
class JobRowTest : public JobTest, public ::testing::WithParamInterface<Row> {};

// Walks the replies to the update check that end a run without fetching a file. The first byte
// picks the branch: L for a list, I, P and U for the login and registration answers. Upper case is
// required, as "lx" counts as invalid.
TEST_F(JobTest, VerdictsLeadToTheirMessages) {
  // The explicit length keeps the three zero bytes. Without it the string would end at the first
  // zero and be the one-byte reply "L", which another row covers with a different message kind.
  const std::string shortList = std::string("L\0\0\0", 4);
  // A list of one entry with its last byte dropped is long enough to pass for a list but one byte
  // short of what it must hold. That gives the "(#2)" form of the message, unlike the four-byte
  // list above.
  std::string badLength = buildFileList({makeEntry("a", "x")});
  badLength.pop_back();
  // The defaults describe a run in which no one is asked anything, so a row names only the steps
  // its verdict leads to. The order of those steps is question, agreement, registration dialog; a
  // row that stops early leaves the later ones at 0.
  struct Verdict {
    const char* what;
    std::string reply;
    std::vector<int> answers = {};  // to the questions, in order
    int agreement = 0;
    int registrationDialog = 0;  // 0: not shown
    int32_t registrationResult = 0;
    std::vector<ShownMessage> expected = {};
  };
  const Verdict verdicts[] = {
      {.what = "empty reply", .reply = "", .expected = {{MessageKind::Plain, strings::kInvalidResponse}}},
      {.what = "one byte", .reply = "L", .expected = {{MessageKind::Plain, strings::kInvalidResponse}}},
      {.what = "unknown letter", .reply = "Zz", .expected = {{MessageKind::Warning, strings::kInvalidResponse}}},
      {.what = "lower-case verdict", .reply = "lx", .expected = {{MessageKind::Warning, strings::kInvalidResponse}}},
      {.what = "wrong login", .reply = "I!", .expected = {{MessageKind::Plain, strings::kIncorrectCredentials}}},
      {.what = "list under 30 bytes",
       .reply = shortList,
       .expected = {{MessageKind::Warning, strings::kInvalidResponse}}},
      {.what = "list of the wrong length",
       .reply = badLength,
       .expected = {{MessageKind::Warning, strings::format(u"%s (#2)", {strings::lookup(strings::kInvalidResponse)})}}},
      {.what = "unconfirmed, No",
       .reply = "P.",
       .answers = {IDNO},
       .expected = {{MessageKind::Question, strings::kConfirmationPending}}},
      {.what = "unregistered, policy denied",
       .reply = "U.",
       .agreement = IDCANCEL,
       .expected = {{MessageKind::Warning, strings::kRegistrationIncomplete}}},
      {.what = "unregistered, form cancelled",
       .reply = "U.",
       .agreement = IDOK,
       .registrationDialog = IDCANCEL,
       .expected = {{MessageKind::Error, strings::kRegistrationRequired}}},
      {.what = "unregistered, server refused",
       .reply = "U.",
       .agreement = IDOK,
       .registrationDialog = IDOK,
       .registrationResult = -2,
       .expected = {{MessageKind::Warning, strings::kRegistrationNoConnection}}},
      {.what = "unconfirmed, Yes, accepted",
       .reply = "P.",
       .answers = {IDYES},
       .agreement = IDOK,
       .registrationDialog = IDOK,
       .expected = {{MessageKind::Question, strings::kConfirmationPending},
                    {MessageKind::Information, strings::kCheckConfirmationEmail}}},
  };
  for (const Verdict& row : verdicts) {
    SCOPED_TRACE(row.what);
    person = ScriptedPerson();
    person.questionAnswers.assign(row.answers.begin(), row.answers.end());
    person.agreementResult = row.agreement;
    net::HttpRequest* registrationRequest = nullptr;
    // The result is written only when the dialog ends with IDOK. A cancelled form therefore leaves
    // it at 0, the same value as success, and the job has to look at the dialog's return value
    // first. The "form cancelled" row depends on that.
    person.registration = [&](net::HttpRequest* request, int32_t* result) {
      registrationRequest = request;
      EXPECT_EQ(*result, 0);
      if (row.registrationDialog == IDOK) *result = row.registrationResult;
      return row.registrationDialog;
    };
    server.reply("/script/update.php", Reply{200, row.reply});
    // Makes the request count at the end of the loop count this row alone.
    server.clearRequests();

    // Registration counts only when both hold: the dialog was confirmed and the result is 0. With
    // IDOK and -2 the run is NotCompleted; with IDOK and 0 it is Registered.
    const bool accepted = row.registrationDialog == IDOK && row.registrationResult == 0;
    EXPECT_EQ(run().outcome, accepted ? update::JobOutcome::Registered : update::JobOutcome::NotCompleted);
    EXPECT_EQ(person.messages, row.expected);
    EXPECT_EQ(person.registrationRuns, row.registrationDialog != 0 ? 1 : 0);
    EXPECT_EQ(registrationRequest != nullptr, row.registrationDialog != 0);
    // Nothing but the update check goes out on these verdicts.
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

// The job does not act on this verdict itself. It hands the whole reply on unchanged, prefix
// included, shows nothing and ends with an outcome of its own.
TEST_F(JobTest, ClientUpdateVerdictGoesToTheClientUpdate) {
  server.reply("/script/update.php", Reply{200, "Client Update: http://host/new.exe"});
  EXPECT_EQ(run().outcome, update::JobOutcome::NewClientWaiting);
  EXPECT_EQ(clientUpdateReplies, std::vector<std::string>{"Client Update: http://host/new.exe"});
  EXPECT_TRUE(person.messages.empty());
}

// Either half of the credentials missing is enough to stop the run, so each is left out in turn.
// The cause appears both as the job's result and as the one message.
TEST_F(JobTest, MissingCredentialsSendNothing) {
  for (auto [serial, password] : {std::pair{u"123", u""}, std::pair{u"", u"pw"}}) {
    person = ScriptedPerson();
    record.serialNumber = serial;
    record.password = password;
    EXPECT_EQ(run(), update::JobResult::failed(strings::kNeedCredentials));
    EXPECT_EQ(person.messages, (std::vector{ShownMessage{MessageKind::Plain, strings::kNeedCredentials}}));
  }
  // Checked once after the loop, so it covers both runs: the job stops before it contacts the
  // server and before it posts anything to the window.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(window.posted().empty());
}

TEST_F(JobTest, UnreachableServerIsReported) {
  // The transfer breaks off after some bytes have come. Those bytes must not be read as a verdict;
  // the run reports a failed connection, not an invalid response.
  server.reply("/script/update.php", Reply::cut("partial"));
  EXPECT_EQ(run(), update::JobResult::failed(strings::kCannotConnect));
  EXPECT_EQ(person.messages, (std::vector{ShownMessage{MessageKind::Plain, strings::kCannotConnect}}));
}

TEST_F(JobTest, UpdateCheckBodyCarriesNotifyAndBatchOnlyWhenSet) {
  // A refused login ends the run after the update check, which leaves exactly one request per row
  // to compare.
  server.reply("/script/update.php", Reply{200, "I!"});
  struct Flags {
    int32_t notify = 0;
    bool batch = false;
    std::string body;
  };
  // The whole body is compared, so the order of the fields is fixed too: notify, then batch, both
  // between the password and the client version. A flag that is off drops its field altogether; it
  // is not sent as 0.
  for (const Flags& row :
       {Flags{.body = "serial=123456789&pwd=secret&clientversion=308"},
        Flags{.notify = 1, .body = "serial=123456789&pwd=secret&notify=1&clientversion=308"},
        Flags{.notify = 1, .batch = true, .body = "serial=123456789&pwd=secret&notify=1&batch=1&clientversion=308"},
        Flags{.batch = true, .body = "serial=123456789&pwd=secret&batch=1&clientversion=308"}}) {
    SCOPED_TRACE(row.body);
    server.clearRequests();
    record.notifyFlag = row.notify;
    record.batchFlag = row.batch;
    run();
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "POST");
    EXPECT_EQ(server.requests()[0].path, "/script/update.php");
    EXPECT_EQ(server.requests()[0].body, row.body);
  }
}

// Follows a complete run over three entries: one already on the card, one in a new folder and one
// two folders deep that carries a revision. The first is skipped, the other two are fetched, and
// both record files are written at the end.
TEST_F(JobTest, FullRunFetchesWhatDiffersAndRecordsIt) {
  const std::string one = "first file";
  const std::string two(100, 'z');
  const std::string same = "already here";
  card.write("keep.txt", same);
  const std::vector entries = {makeEntry("keep.txt", same), makeEntry("bin\\one.dat", one),
                               makeEntry("a\\b\\two.dat", two, 1, "rev2")};
  serveList(entries, {same, one, two});
  // The password in the record must turn up twice: in the update check's body and in the pass.ini
  // written after success.
  record.password = u"typed-pw";

  EXPECT_EQ(run().outcome, update::JobOutcome::Completed);
  EXPECT_EQ(person.messages, (std::vector{ShownMessage{MessageKind::Information, strings::kUpdateComplete}}));
  // Files are asked for by their index in the list, so the skipped keep.txt leaves a gap: the
  // fetches are f=1 and f=2, with no f=0. The closing f=-1 ends the session after them.
  EXPECT_EQ(
      traceOfOverlappedFetches(),
      (std::vector<std::string>{"POST /script/update.php serial=123456789&pwd=typed-pw&notify=1&clientversion=308",
                                "POST /script/get.php f=1", "POST /script/get.php f=2", "POST /script/get.php f=-1"}));
  // Begins at 1 because the update check is left out of the cookie check. Each request after it,
  // the closing one included, has to carry the session cookie.
  for (size_t i = 1; i < server.requests().size(); ++i) EXPECT_EQ(server.requests()[i].cookie, "sid=42");

  EXPECT_EQ(card.read("bin/one.dat"), one);
  EXPECT_EQ(card.read("a/b/two.dat"), two);
  EXPECT_EQ(card.read("pass.ini"), "serial=123456789\r\r\npass=typed-pw\r\r\n");
  // The record holds the full list, the entry that was not fetched among it, not just what this
  // run wrote.
  EXPECT_EQ(card.read("ver.dat"), buildVerDat(entries));
  // The counter runs over list entries, so the file already present counts as well: it ends at 3
  // although two files were fetched.
  EXPECT_EQ(update::progressState().current.load(), 3);
  EXPECT_EQ(update::progressState().total.load(), 3);
}

// Pins the exact text, line breaks and spaces included, and how it grows while one file is
// fetched.
TEST_F(JobTest, StatusTextOfAOneFileRun) {
  serveList({makeEntry("f.bin", std::string(100, 'x'))}, {std::string(100, 'x')});
  run();
  EXPECT_EQ(window.lastStatus(), u"Connecting to server.. \r\nDownloading file: f.bin - 100 bytes: OK\r\n");
  const auto snapshots = window.statusSnapshots();
  // An assertion that stops the test, because the next line indexes into the snapshots. The second
  // one shows the file's name before its size and OK are added.
  ASSERT_EQ(snapshots.size(), 4u);
  EXPECT_EQ(snapshots[1], u"Connecting to server.. \r\nDownloading file: f.bin");
}

// When nothing differs, the run still closes the session with f=-1 but shows "up to date" instead
// of "complete", and in batch mode shows nothing at all.
TEST_F(JobTest, CurrentCardFetchesNothingAndWritesNothing) {
  const std::vector entries = {makeEntry("a.txt", "aaa"), makeEntry("d\\b.txt", "bbb")};
  card.write("a.txt", "aaa");
  card.write("d/b.txt", "bbb");
  // No file contents are handed to the server, since neither entry should be asked for. The trace
  // below proves it: with both files current it holds only the list request and the closing one.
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
        batch ? std::vector<ShownMessage>{} : std::vector{ShownMessage{MessageKind::Information, strings::kUpToDate}};
    EXPECT_EQ(person.messages, expected);
    // Both entries were passed over, and passing over counts as progress.
    EXPECT_EQ(update::progressState().current.load(), 2);
  }
  // A run that fetched nothing leaves the records alone, even where none exist yet. A test that
  // wants ver.dat written must therefore include at least one entry that differs.
  EXPECT_FALSE(card.exists("ver.dat"));
  EXPECT_FALSE(card.exists("pass.ini"));
}

// The list names sys\app.bin, revision "rev-2", and the card holds it.
constexpr const char* kListedApp = "app v2";

// One state of ver.dat against the same listed file and the same card. An entry with a revision is
// current only if its record has the same tag and a digest that matches the file on the card.
struct RevisionRecord {
  const char* what;
  std::vector<net::FileEntry> verDat = {};  // empty: no ver.dat
  bool fetched = false;
};

// GoogleTest finds this through the type's namespace and prints the row's name when a test fails.
// Without it the parameter would be shown as raw bytes.
void PrintTo(const RevisionRecord& row, std::ostream* out) { *out << row.what; }

using RevisionCheckedEntry = JobRowTest<RevisionRecord>;

TEST_P(RevisionCheckedEntry, IsJudgedByVerDat) {
  auto listed = makeEntry("sys\\app.bin", kListedApp, 1, "rev-2");
  // The list's digest deliberately matches nothing on the card. If the job compared it, each row
  // would fetch, and the rows that expect no fetch would fail.
  listed.digest = md5("what the server built");  // a revision entry is not judged by the list's digest
  serveList({listed}, {kListedApp});
  // An empty record list means no file is written at all, which is a different case from a ver.dat
  // without entries.
  if (!GetParam().verDat.empty()) card.write("ver.dat", buildVerDat(GetParam().verDat));
  card.write("sys/app.bin", kListedApp);
  run();
  // The count tells whether the file was fetched: list, file and end of session make 3, list and
  // end alone make 2.
  EXPECT_EQ(server.requests().size(), GetParam().fetched ? 3u : 2u);
}

// A record may name the file by its base name or by its full name, and the comparison minds case.
// The search stops at the first name that matches: with "app.bin" at rev-1 ahead of "sys\app.bin"
// at rev-2, the first decides and the file is fetched, though the second would have fitted.
INSTANTIATE_TEST_SUITE_P(Records, RevisionCheckedEntry,
                         ::testing::Values(RevisionRecord{.what = "no ver.dat", .fetched = true},
                                           RevisionRecord{.what = "record by base name",
                                                          .verDat = {makeEntry("app.bin", kListedApp, 1, "rev-2")}},
                                           RevisionRecord{
                                               .what = "record by full name",
                                               .verDat = {makeEntry("other", "x"),
                                                          makeEntry("sys\\app.bin", kListedApp, 1, "rev-2")}},
                                           RevisionRecord{.what = "first match has another tag",
                                                          .verDat = {makeEntry("app.bin", kListedApp, 1, "rev-1"),
                                                                     makeEntry("sys\\app.bin", kListedApp, 1, "rev-2")},
                                                          .fetched = true},
                                           RevisionRecord{.what = "record digest differs from the card",
                                                          .verDat = {makeEntry("app.bin", "older", 1, "rev-2")},
                                                          .fetched = true},
                                           RevisionRecord{.what = "name compared with case",
                                                          .verDat = {makeEntry("APP.BIN", kListedApp, 1, "rev-2")},
                                                          .fetched = true}),
                         NameFromWhat());

// A revision entry judged current is not downloaded, so its digest in the new ver.dat has to come
// from the file on the card. Copying the list's digest would make the next run find a mismatch
// with the card and fetch the file.
TEST_F(JobTest, CurrentRevisionEntryTakesTheCardDigestIntoVerDat) {
  const std::string contents = "app";
  auto current = makeEntry("app.bin", contents, 1, "r1");
  current.digest = md5("stale");
  card.write("app.bin", contents);
  card.write("ver.dat", buildVerDat({makeEntry("app.bin", contents, 1, "r1")}));
  // The second entry is not on the card, so the run has something to fetch and writes ver.dat.
  // With app.bin alone no record would be written.
  serveList({current, makeEntry("new.bin", "n")}, {contents, "n"});
  EXPECT_EQ(run().outcome, update::JobOutcome::Completed);
  const std::string verDat = card.read("ver.dat");
  // Stops the test if the record is short, before bytes are cut out of it at a fixed place.
  ASSERT_EQ(verDat.size(), 2 * net::kEntrySize);
  // Reads the first entry's digest straight from its offset in the stored bytes, 268 to 283, so a
  // shift in the layout shows up as well as a wrong value.
  EXPECT_EQ(verDat.substr(268, 16), std::string(reinterpret_cast<const char*>(md5(contents).data()), 16));
}

// One way for a file's reply to go wrong. Each has a message of its own, and the run's result must
// carry that same message.
struct ThirdFileFailure {
  const char* what;
  Reply thirdReply;
  strings::StringId message;  // shown plain, before the update failed
};

void PrintTo(const ThirdFileFailure& row, std::ostream* out) { *out << row.what; }

using FailureOnTheThirdOfFive = JobRowTest<ThirdFileFailure>;

// One connection: the run asks for one file after the other, and for none
// after the one that failed.
TEST_P(FailureOnTheThirdOfFive, KeepsWhatWasWrittenAndTheRecords) {
  connections = 1;
  std::vector<net::FileEntry> entries;
  for (int i = 0; i < 5; ++i) entries.push_back(makeEntry("f" + std::to_string(i), "data" + std::to_string(i)));
  server.reply("/script/update.php", Reply{200, buildFileList(entries)});
  // Serves a file whose contents follow from the request: "f=1" loses its first two characters and
  // becomes "BFdata1", which fits the entry made for index 1. Only index 2 gets the row's faulty
  // reply. The reply is captured by value, so the handler does not lean on the parameter.
  server.on("/script/get.php", [third = GetParam().thirdReply](const RecordedRequest& request) {
    if (request.body == "f=2") return third;
    return Reply{200, "BFdata" + request.body.substr(2)};
  });
  // Records from an earlier run, with contents this run would not produce, so that any rewrite
  // would be visible.
  card.write("pass.ini", "serial=old\npass=old\n");
  card.write("ver.dat", "old record");

  // The run names the cause it told first, not the "Update failed" after it.
  EXPECT_EQ(run(), update::JobResult::failed(GetParam().message));
  // The first line borrows the body that was actually sent, as the body is not under test here.
  // What matters is that f=3 and f=4 are missing while the session is still closed with f=-1.
  EXPECT_EQ(trace(), (std::vector<std::string>{"POST /script/update.php " + server.requests()[0].body,
                                               "POST /script/get.php f=0", "POST /script/get.php f=1",
                                               "POST /script/get.php f=2", "POST /script/get.php f=-1"}));
  EXPECT_EQ(person.messages, (std::vector<ShownMessage>{{MessageKind::Plain, GetParam().message},
                                                        {MessageKind::Warning, strings::kUpdateFailed}}));
  // Files finished before the failure stay on the card. The update is not rolled back; only the
  // records are held back, so they do not claim a complete run.
  EXPECT_EQ(card.read("f0"), "data0");
  EXPECT_EQ(card.read("f1"), "data1");
  EXPECT_FALSE(card.exists("f3"));
  EXPECT_EQ(card.read("pass.ini"), "serial=old\npass=old\n");
  EXPECT_EQ(card.read("ver.dat"), "old record");
}

// The three replies fail at different points: a transfer that breaks off after the marker, one
// that ends properly with the marker and no contents, and one that is whole but does not begin
// with the marker.
INSTANTIATE_TEST_SUITE_P(Replies, FailureOnTheThirdOfFive,
                         ::testing::Values(ThirdFileFailure{.what = "transfer cut",
                                                            .thirdReply = Reply::cut("BFpart"),
                                                            .message = strings::kDownloadIncomplete1},
                                           ThirdFileFailure{.what = "marker only",
                                                            .thirdReply = Reply{200, "BF"},
                                                            .message = strings::kDownloadIncomplete2},
                                           ThirdFileFailure{.what = "no marker",
                                                            .thirdReply = Reply{500, "<html>error</html>"},
                                                            .message = strings::kDownloadIncomplete3}),
                         NameFromWhat());

TEST_F(JobTest, NamesThatLeaveTheCardAreNeverWritten) {
  std::vector<net::FileEntry> entries;
  // Covers parent steps, absolute paths and drive prefixes, with both kinds of slash.
  // "a\..\..\x.bin" begins inside the card and leaves it only at the second step up, so looking at
  // the first part of a name is not enough.
  for (const char* name :
       {"..\\x.bin", "\\abs.bin", "/abs.bin", "C:x.bin", "a\\..\\..\\x.bin", "a/../../x.bin", "..", "d:\\x"}) {
    entries.push_back(makeEntry(name, "evil"));
  }
  // A name field of 248 bytes with no terminating zero.
  entries.push_back(makeEntry("", "evil"));
  // Leaves no zero in the field, so code that looks for a terminator would read on into the fields
  // behind it. Such a name is refused like the others.
  entries.back().name.fill('n');
  for (const auto& entry : entries) {
    // Takes a fixed 20 bytes instead of reading up to a zero, because the last entry has none.
    SCOPED_TRACE(std::string(entry.name.data(), 20));
    serveList({entry}, {"evil"});
    person = ScriptedPerson();
    EXPECT_EQ(run(), update::JobResult::failed(strings::kCannotCreateFile));
    // The number shown is the entry's index plus one. Each list here has a single entry, so it is
    // 1 for all the names.
    EXPECT_EQ(person.messages, (std::vector<ShownMessage>{{MessageKind::Plain, u"Cannot create file (1)"},
                                                          {MessageKind::Warning, strings::kUpdateFailed}}));
  }
  // The place where "..\x.bin" would land if the parent step were followed from the card's root.
  EXPECT_FALSE(std::filesystem::exists(card.root().parent_path() / "x.bin"));
  // An empty root shows more than the absence of the named file: no folder such as "a" was made on
  // the way, no temporary was left and no record was written.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(card.root()), {}), 0);
}

// Nor plant what the self-update would take for the first bytes of a
// release it downloads.
TEST_F(JobTest, TheListCannotReplaceTheClientPrograms) {
  card.write("meridax.exe", "signed client");
  // The same name in a subfolder is an ordinary file. It starts with other contents so that its
  // replacement can be seen at the end.
  card.write("sub/meridax.exe", "old");
  struct Case {
    const char* name;
    bool written;
  };
  // The refused spellings are ones that Windows file naming treats as the same file: other letter
  // case, a leading ".\", trailing dots and spaces, and a short name with a tilde and a digit.
  // "meridax~x.exe" has a letter after the tilde and passes. The release prefix is refused in the
  // card's root but allowed in a folder below it.
  const Case cases[] = {
      {"meridax.exe", false},       {"MERIDAX.EXE", false},
      {"New_Meridax.exe", false},   {"old_meridax.EXE", false},
      {".\\meridax.exe", false},    {"meridax.exe.", false},
      {"meridax.exe .", false},     {"NEW_ME~1.EXE", false},
      {"sub\\meridax.exe", true},   {"meridax.exe.bak", true},
      {"meridax~x.exe", true},      {".meridax-release-a-9", false},
      {".MERIDAX-RELEASE-", false}, {"sub\\.meridax-release-a", true},
  };
  const std::vector<ShownMessage> refused{{MessageKind::Plain, u"Cannot create file (3)"},
                                          {MessageKind::Warning, strings::kUpdateFailed}};
  const std::vector<ShownMessage> written{{MessageKind::Information, strings::kUpdateComplete}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The client name is the third entry: index + 1 is 3.
    serveList({makeEntry("a.txt", "a"), makeEntry("b.txt", "b"), makeEntry(c.name, "unsigned")},
              {"a", "b", "unsigned"});
    person = ScriptedPerson();
    run();
    EXPECT_EQ(person.messages, c.written ? written : refused);
    // Checked after each run, accepted names included: whatever the list says, the client in the
    // root keeps its bytes.
    EXPECT_EQ(card.read("meridax.exe"), "signed client");
  }
  EXPECT_EQ(card.read("sub/meridax.exe"), "unsigned");
  for (const char* other : {"new_meridax.exe", "old_meridax.exe", "NEW_ME~1.EXE"}) EXPECT_FALSE(card.exists(other));
}

// Names the request whose reply hangs, and what the person and the card should show for it. Which
// request stalls decides whether the update as a whole fails.
struct StalledReply {
  const char* what;
  std::string stalledBody;  // of the request whose reply stalls
  std::vector<ShownMessage> expected;
  bool recordsWritten = false;
};

void PrintTo(const StalledReply& row, std::ostream* out) { *out << row.what; }

using AStalledServer = JobRowTest<StalledReply>;

TEST_P(AStalledServer, FailsItsTransferAfterTheStallTime) {
  // Keeps the wait short. The run can only go on once this time has passed without data, so it
  // also sets how long the test takes.
  stallTimeout = std::chrono::seconds(1);
  server.reply("/script/update.php", Reply{200, buildFileList({makeEntry("f.bin", "contents")})});
  // The chosen request gets the marker and then silence, with the connection held open. The others
  // are answered in full, so with f=-1 stalled the file itself still arrives.
  server.on("/script/get.php", [stalledBody = GetParam().stalledBody](const RecordedRequest& request) {
    if (request.body == stalledBody) return Reply::stalled("BF");
    return Reply{200, request.body == "f=0" ? "BFcontents" : "bye"};
  });
  run();
  EXPECT_EQ(person.messages, GetParam().expected);
  EXPECT_EQ(card.exists("ver.dat"), GetParam().recordsWritten);
  EXPECT_EQ(card.exists("pass.ini"), GetParam().recordsWritten);
  // Comes after run() has returned, so it was the client's own timeout that ended the transfer and
  // not the server letting go.
  server.releaseStalls();
}

// A stall in a file's fetch fails the update and leaves no records. A stall in the closing request
// changes nothing for the person: the files are already in place, so the run reports success and
// writes both records.
INSTANTIATE_TEST_SUITE_P(
    Requests, AStalledServer,
    ::testing::Values(StalledReply{.what = "file fetch",
                                   .stalledBody = "f=0",
                                   .expected = {{MessageKind::Plain, strings::kDownloadIncomplete1},
                                                {MessageKind::Warning, strings::kUpdateFailed}}},
                      StalledReply{.what = "end of session",
                                   .stalledBody = "f=-1",
                                   .expected = {{MessageKind::Information, strings::kUpdateComplete}},
                                   .recordsWritten = true}),
    NameFromWhat());

// Something standing in the way of the fifth entry, with the message it should lead to. The
// preparation runs after the four good files are on the card and before the run.
struct CreationFailure {
  const char* what;
  std::function<void(TempCard&)> prepare;
  std::u16string expected;
};

void PrintTo(const CreationFailure& row, std::ostream* out) { *out << row.what; }

using CreationFailures = JobRowTest<CreationFailure>;

// Four files the card already holds, then a\b\c.dat, which cannot be made.
TEST_P(CreationFailures, NameTheEntry) {
  // The four current files move the failing entry to index 4. The number in the message then has
  // to be 5, which tells a real position from a constant 1.
  std::vector<net::FileEntry> entries;
  std::vector<std::string> contents;
  for (int i = 0; i < 4; ++i) {
    entries.push_back(makeEntry("ok" + std::to_string(i), "x"));
    contents.push_back("x");
    card.write("ok" + std::to_string(i), "x");
  }
  entries.push_back(makeEntry("a\\b\\c.dat", "c"));
  contents.push_back("c");
  GetParam().prepare(card);
  serveList(entries, contents);
  EXPECT_EQ(run().outcome, update::JobOutcome::NotCompleted);
  EXPECT_EQ(person.messages, (std::vector<ShownMessage>{{MessageKind::Plain, GetParam().expected},
                                                        {MessageKind::Warning, strings::kUpdateFailed}}));
}

// The number also says which step failed. A folder that cannot be made adds 1000 to the entry's
// position, giving 1005 for the fifth entry; a failure at the file itself gives plain 5.
INSTANTIATE_TEST_SUITE_P(InTheWay, CreationFailures,
                         ::testing::Values(CreationFailure{.what = "a file stands where a directory must go",
                                                           .prepare = [](TempCard& card) { card.write("a", "file"); },
                                                           .expected = u"Cannot create file (1005)"},
                                           CreationFailure{
                                               .what = "a directory stands where the file must go",
                                               .prepare = [](TempCard&) { fs::create_directories("a/b/c.dat"); },
                                               .expected = u"Cannot create file (5)"},
                                           CreationFailure{.what = "a link stands where the file must go",
                                                           .prepare =
                                                               [](TempCard&) {
                                                                 // The folders are made first so that only the last
                                                                 // part of the path is in the way, hence 5 and not
                                                                 // 1005. On Linux each write to /dev/full fails for
                                                                 // lack of space.
                                                                 fs::create_directories("a/b");
                                                                 fs::create_symlink("/dev/full", "a/b/c.dat");
                                                               },
                                                           .expected = u"Cannot create file (5)"}),
                         NameFromWhat());

// A card may hold links off the card, FIFOs and links to devices where the
// list names files, folders, ver.dat or pass.ini. None of them may be written
// through, and none may block the run (a blocking open or a read of /dev/zero
// would hang this test, which is the fault). Listed sizes of 0 make the old
// way of reading them reach the digest.
struct CardHazard {
  const char* what;
  // Receives the folder off the card so that a row can link to it. Rows about FIFOs and devices
  // ignore it.
  std::function<void(const fs::path& outside)> prepare;
  net::FileEntry listed;
  std::vector<ShownMessage> expected;
};

void PrintTo(const CardHazard& row, std::ostream* out) { *out << row.what; }

// A folder off the card holds victim.txt, which no run may touch.
class LinksAndSpecialFilesOnTheCard : public JobRowTest<CardHazard> {
 protected:
  LinksAndSpecialFilesOnTheCard() : outside(card.outside()) { card.write(outside / "victim.txt", "untouched"); }
  const fs::path outside;
};

// The server offers "x" for the listed file, so a run that followed a link would leave a visible
// trace in the outside folder.
TEST_P(LinksAndSpecialFilesOnTheCard, AreRefused) {
  GetParam().prepare(outside);
  serveList({GetParam().listed}, {"x"});
  EXPECT_EQ(run().outcome, update::JobOutcome::NotCompleted);
  EXPECT_EQ(person.messages, GetParam().expected);
  // The count catches what the next check cannot: a new file or subfolder made through the link,
  // as "sub\new\x.txt" would do, would raise it to 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), {}), 1);
  EXPECT_EQ(card.read(outside / "victim.txt"), "untouched");
}

std::vector<CardHazard> cardHazards() {
  // Used where the listed file itself cannot be made. It is the only entry, so the number is 1.
  const std::vector<ShownMessage> failedCreate{{MessageKind::Plain, u"Cannot create file (1)"},
                                               {MessageKind::Warning, strings::kUpdateFailed}};
  // Used where the file is no problem but a record is. No cause is told beforehand; the warning
  // stands alone.
  const std::vector<ShownMessage> failedRecords{{MessageKind::Warning, strings::kUpdateFailed}};
  // The ver.dat row lists an entry with a revision because such an entry makes the job consult
  // ver.dat before it decides on a fetch. The FIFO is then met on reading, not only when the
  // record is written at the end.
  return {
      {.what = "linked folder",
       .prepare = [](const fs::path& outside) { fs::create_symlink(outside, "sub"); },
       .listed = makeEntry("sub\\victim.txt", ""),
       .expected = failedCreate},
      {.what = "linked folder, new subfolder",
       .prepare = [](const fs::path& outside) { fs::create_symlink(outside, "sub"); },
       .listed = makeEntry("sub\\new\\x.txt", ""),
       .expected = failedCreate},
      {.what = "linked file",
       .prepare = [](const fs::path& outside) { fs::create_symlink(outside / "victim.txt", "victim.txt"); },
       .listed = makeEntry("victim.txt", ""),
       .expected = failedCreate},
      {.what = "FIFO under the listed name",
       .prepare = [](const fs::path&) { ::mkfifo("f.bin", 0644); },
       .listed = makeEntry("f.bin", ""),
       .expected = failedCreate},
      {.what = "listed name linked to /dev/zero",
       .prepare = [](const fs::path&) { fs::create_symlink("/dev/zero", "z.bin"); },
       .listed = makeEntry("z.bin", ""),
       .expected = failedCreate},
      {.what = "ver.dat as a FIFO",
       .prepare = [](const fs::path&) { ::mkfifo("ver.dat", 0644); },
       .listed = makeEntry("r.bin", "", 1, "rev"),
       .expected = failedRecords},
      {.what = "pass.ini as a FIFO",
       .prepare = [](const fs::path&) { ::mkfifo("pass.ini", 0644); },
       .listed = makeEntry("n.bin", ""),
       .expected = failedRecords},
  };
}

INSTANTIATE_TEST_SUITE_P(Hazards, LinksAndSpecialFilesOnTheCard, ::testing::ValuesIn(cardHazards()), NameFromWhat());

// The window and the console read pass.ini before a run: a FIFO the last run
// left in place gives no credentials rather than a hang.
TEST_F(JobTest, APassIniFifoLeftByARunGivesNoCredentials) {
  ::mkfifo("pass.ini", 0644);
  // The entry is not on the card, so the run has work to do and goes on to write pass.ini, where
  // the FIFO makes it fail.
  serveList({makeEntry("n.bin", "")}, {"x"});
  EXPECT_EQ(run().outcome, update::JobOutcome::NotCompleted);
  update::Credentials credentials;
  update::readPassIni(credentials);
  EXPECT_TRUE(credentials.serialNumber.empty());
  // Looks at the entry itself without following links. The run neither removed the FIFO nor put a
  // regular file in its place, so the read above really met it.
  EXPECT_EQ(fs::symlink_status("pass.ini").type(), fs::file_type::fifo);
}

// Goes through the thread's entry point instead of run(), to see what the window is told. Even a
// run that fails at the login has to post its end, or the window would go on waiting.
TEST_F(JobTest, ThreadProcedureReportsTheEndAndClosesAfterABatchRun) {
  server.reply("/script/update.php", Reply{200, "I!"});
  for (bool batch : {false, true}) {
    // A fresh window for each pass, so the posts of the first do not mix with those of the second.
    RecordingWindow target;
    update::JobServices services{person, server.baseUrl16(), nullptr, nullptr};
    // The procedure takes ownership of the job, so each pass gives it a copy and the fixture's
    // record stays usable for the next.
    auto job = std::make_unique<update::JobRecord>(record);
    job->window = &target;
    job->batchFlag = batch;
    update::updateThreadProc(std::move(job), services);
    // Order matters here: the request to close comes after the report that the job has finished,
    // and only in batch mode.
    std::vector<PostedMessage> expected = {{update::WM_PROGRESS, 0}, {update::WM_JOB_FINISHED, 0}};
    if (batch) expected.push_back({update::WM_RESTART_OR_CLOSE, 0});
    EXPECT_EQ(target.posted(), expected);
  }
}

}  // namespace
}  // namespace testing_support

namespace testing_support {
namespace {

// An earlier run cut short left its temporaries, stamped as the card's
// record of runs names; the next run removes them, in every folder it
// reaches without a link, and nothing else of the card: not a file that
// only looks like a temporary, unstamped or stamped by no recorded run.
TEST_F(JobTest, TheNextRunRemovesOnlyTheStampedTemporariesOfAnInterruptedOne) {
  // The second run's stamp is recorded; the last line was cut by a pull.
  card.write(std::string(update::kRunRecordName), "St4mp1\nRun002\nCut");
  // A name tried on the card is tried in a folder of a download's name,
  // which a cut leaves holding the empty file of that name.
  const std::vector<std::string> leftovers = {".meridax-download-St4mp1AbC123",
                                              "maps/deep/.meridax-download-Run002x9Y8z7",
                                              ".pass.ini.St4mp1Q1w2E3",
                                              ".ver.dat.Run002aaaaaa",
                                              "wifi/.wifisettings.dat.St4mp1ZZZ999",
                                              "maps/.meridax-download-St4mp1Pr0be1/a.map",
                                              ".meridax-download-Run002Pr0be2/x.bin"};
  // These folders are named like downloads and hold a single file each. Removing the file is not
  // enough; the folder has to go too.
  const std::vector<std::string> probeFolders = {"maps/.meridax-download-St4mp1Pr0be1",
                                                 ".meridax-download-Run002Pr0be2"};
  // A temporary's name is a known prefix, a recorded six-character stamp and six more letters or
  // digits: ".meridax-download-St4mp1AbC123" splits into the prefix, St4mp1 and AbC123. The near
  // misses break one part each: five or seven characters at the end, a "!" among them, no leading
  // dot, or a prefix that is not in use. Cut was not a finished line in the record, so a name that
  // begins with it counts as unstamped.
  const std::vector<std::string> kept = {".meridax-download-AbC123",  // unstamped: named so by anyone
                                         ".pass.ini.Q1w2E3",
                                         "maps/.meridax-download-x9Y8z7",
                                         ".meridax-download-Other1AbC123",  // a stamp no run recorded
                                         ".ver.dat.Other1aaaaaa",
                                         ".meridax-download-CutxxxAbC123",
                                         ".meridax-download-St4mp1AbC12",
                                         ".meridax-download-St4mp1AbC1234",
                                         ".meridax-download-St4mp1AbC12!",
                                         "meridax-download-St4mp1AbC123",
                                         ".pass.ini.bak",
                                         ".map.dat.St4mp1abcdef",
                                         "maps/a.map",
                                         "pass.ini",
                                         ".meridax-download-St4mp1dir0/x",
                                         ".meridax-download-St4mp1Full/a",
                                         ".meridax-download-St4mp1Full/b",
                                         ".meridax-download-St4mp1Deep/inner/x"};
  for (const auto& name : leftovers) card.write(name, std::string(1000, 'x'));
  for (const auto& name : kept) card.write(name, "keep");
  card.write(card.outside() / ".meridax-download-St4mp1LLLLLL", "off the card");
  // A folder reached only through a link is not the card's.
  card.write(card.outside() / "folder/.meridax-download-St4mp1OOOOOO", "off the card");
  fs::create_symlink(card.outside() / "folder", "outside-link");
  // The link's own name fits the pattern in full, stamp and six characters, so only its being a
  // link keeps it. Neither the link nor the file it points to may be removed.
  fs::create_symlink(card.outside() / ".meridax-download-St4mp1LLLLLL", ".meridax-download-St4mp1Link00");
  // Has to follow the loop over the kept names, which wrote "keep" into pass.ini as well. This
  // puts readable credentials back before the run.
  card.write("pass.ini", "serial=123456789\r\r\npass=secret\r\r\n");

  serveList({makeEntry("maps\\a.map", "new map")}, {"new map"});
  EXPECT_EQ(run().outcome, update::JobOutcome::Completed);

  for (const auto& name : leftovers) EXPECT_FALSE(card.exists(name)) << name;
  for (const auto& name : probeFolders) EXPECT_FALSE(card.exists(name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(card.exists(name)) << name;
  // Asks about the link itself, where a plain existence check would follow it and answer for its
  // target.
  EXPECT_TRUE(fs::is_symlink(".meridax-download-St4mp1Link00"));
  EXPECT_EQ(card.read(card.outside() / ".meridax-download-St4mp1LLLLLL"), "off the card");
  EXPECT_EQ(card.read(card.outside() / "folder/.meridax-download-St4mp1OOOOOO"), "off the card");
  // The loop above only showed that the file exists. This shows that it was also updated, so the
  // cleaning and the ordinary work happened in the same run.
  EXPECT_EQ(card.read("maps/a.map"), "new map");
  EXPECT_FALSE(card.exists(std::string(update::kRunRecordName))) << "a run that ended leaves no record";
}

// What a run leaves when it is cut at the moment its file is on its way (a
// pull, a kill: its temporary and its record as they are then) is
// recognised by the next run, which removes it.
TEST_F(JobTest, TheTemporaryOfARunCutMidFileCarriesAStampTheNextRunFinds) {
  card.write("pass.ini", "serial=123456789\r\r\npass=secret\r\r\n");
  card.write("maps/a.map", "old map");
  serveList({makeEntry("maps\\a.map", "new map")}, {"new map"});
  // Path and bytes of what the card holds in the middle of the fetch. The handler fills it through
  // a reference, and it is read only after run() has returned.
  std::vector<std::pair<fs::path, std::string>> atTheCut;
  // The handler is the moment of the cut: when the request for the file comes in, the job has
  // already written its record and opened the temporary. It copies both and then breaks off the
  // reply.
  server.on("/script/get.php", [&](const RecordedRequest& request) {
    // The closing request gets a plain answer and takes no copy, so what was collected belongs to
    // the file's fetch alone.
    if (request.body != "f=0") return Reply{200, "ok"};
    for (const auto& entry : fs::recursive_directory_iterator(card.root())) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && (name.starts_with(".meridax-") || name.starts_with(".ver.dat."))) {
        atTheCut.emplace_back(entry.path(), card.read(entry.path()));
      }
    }
    return Reply::cut("BFnew");
  });
  EXPECT_EQ(run(), update::JobResult::failed(strings::kDownloadIncomplete1));
  ASSERT_EQ(atTheCut.size(), 2u) << "the record and the file's temporary";

  // As the card would hold them had it been pulled then.
  for (const auto& [path, bytes] : atTheCut) card.write(path, bytes);
  // Has the prefix and six characters but no stamp between them, so it must survive although it
  // lies in the same folder as the real temporary.
  card.write("maps/.meridax-download-AbC123", "a file of the person's, named like ours");
  // Replaces the handler that cuts the file, so the second run can complete.
  serveList({makeEntry("maps\\a.map", "new map")}, {"new map"});
  EXPECT_EQ(run().outcome, update::JobOutcome::Completed);
  for (const auto& [path, bytes] : atTheCut) EXPECT_FALSE(fs::exists(path)) << path;
  EXPECT_EQ(card.read("maps/.meridax-download-AbC123"), "a file of the person's, named like ours");
  EXPECT_EQ(card.read("maps/a.map"), "new map");
}

// A card that cannot be written fails at its first file, before any of the
// file's bytes are asked for: the only requests after the list are the end
// of the session. Root writes through file modes, so the card is a read-only
// mount of itself.
TEST_F(JobTest, AWriteProtectedCardFailsBeforeAnyFileIsFetched) {
  // The files have to be written now, while the card still takes writes.
  card.write("pass.ini", "serial=123456789\r\r\npass=secret\r\r\n");
  card.write("maps/old.map", "old");
  const std::string path = card.root().string();
  // A bind mount lays the folder over itself, so it can be made read-only without touching the
  // rest of the disk. It needs privileges; where they are lacking the test is skipped, not failed.
  if (std::system(("mount --bind '" + path + "' '" + path + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "no bind mount here (needs root): the write-protected card cannot be made";
  }
  // Undoes the mount however the test ends, also when the assertion right below returns early. It
  // is set up only once the mount has succeeded. The lazy form of umount works even while the
  // process still stands in that folder.
  struct Unmount {
    std::string path;
    ~Unmount() { std::system(("umount -l '" + path + "'").c_str()); }
  } unmount{path};
  // A second step, because a bind mount takes its read-only state through a remount.
  ASSERT_EQ(std::system(("mount -o remount,bind,ro '" + path + "'").c_str()), 0);
  // The mount stands over the card's folder: enter it again to stand on it.
  fs::current_path("/");
  fs::current_path(path);

  // A new file and a changed one, so that both would need writing. The first is large enough that
  // fetching it before trying the card would be real waste.
  serveList({makeEntry("maps\\new.map", std::string(100000, 'm')), makeEntry("maps\\old.map", "changed")},
            {std::string(100000, 'm'), "changed"});
  EXPECT_EQ(run().outcome, update::JobOutcome::NotCompleted);

  EXPECT_EQ(person.messages, (std::vector<ShownMessage>{{MessageKind::Plain, u"Cannot create file (1)"},
                                                        {MessageKind::Warning, strings::kUpdateFailed}}));
  // Neither f=0 nor f=1 appears: the job tried the card before asking for the first file and gave
  // up there. The session is still closed properly.
  EXPECT_EQ(trace(),
            (std::vector<std::string>{"POST /script/update.php serial=123456789&pwd=secret&notify=1&clientversion=308",
                                      "POST /script/get.php f=-1"}));
  EXPECT_EQ(card.read("maps/old.map"), "old");
}

}  // namespace
}  // namespace testing_support
