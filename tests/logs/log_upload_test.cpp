// The walk over the card's log folder: what goes to the server, in which
// order, and what is deleted from the card afterwards.

#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/logs/log_walk_fixture.h"

namespace logs_test {
namespace {

using Events = std::vector<std::string>;

// Files come before subdirectories, so every file follows the announcement of
// its own directory, whatever the names.
TEST_F(LogWalkTest, SendsFilesAnnouncesDirectoriesAndClearsTheFolderInWalkOrder) {
  // The names are chosen so that plain sorting would give another order: "2013" sorts before
  // "a.txt", and "old" before "zz.log".
  card.write("logs/a.txt", "A");
  card.write("logs/2013/sys.log", "S");
  card.write("logs/2013/old/x.log", "X");
  card.write("logs/2013/zz.log", "Z");
  card.write("logs/z.txt", "T");

  runWalk();

  // Files at the top need no announcement. A nested directory is announced by its whole path below
  // the log folder, "2013/old" rather than "old". Each file is deleted right after its upload, and
  // each directory is removed once its contents are gone, so the innermost goes first and the log
  // folder last.
  EXPECT_EQ(timeline(), (Events{
                            "upload a.txt",
                            "delete logs/a.txt",
                            "upload z.txt",
                            "delete logs/z.txt",
                            "announce dir=2013",
                            "upload sys.log",
                            "delete logs/2013/sys.log",
                            "upload zz.log",
                            "delete logs/2013/zz.log",
                            "announce dir=2013/old",
                            "upload x.log",
                            "delete logs/2013/old/x.log",
                            "rmdir logs/2013/old",
                            "rmdir logs/2013",
                            "rmdir logs",
                        }));
  EXPECT_FALSE(card.exists("logs"));
  EXPECT_FALSE(update::uploadErrorFlag());
}

TEST_F(LogWalkTest, AnEmptyFolderSendsNothingAndIsRemoved) {
  // Made directly, since writing a file through the card would leave the folder non-empty.
  fs::create_directory(logFolder());

  runWalk();

  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(timeline(), (Events{"rmdir logs"}));
  EXPECT_FALSE(card.exists("logs"));
}

// The requests carry what the server files: the announced path unescaped in
// a form-urlencoded body, and a two-part form with the bytes and the bare
// name, both in UTF-8.
struct WireCase {
  // Becomes the suffix of the test's name, so it must be unique within the suite and consist of
  // letters, digits and underscores.
  const char* label;
  std::string directory;  // below the log folder, "/"-separated
  std::string file;
};
// Lets GoogleTest print the case by its label; without this operator it would dump the struct's
// raw bytes.
std::ostream& operator<<(std::ostream& out, const WireCase& c) { return out << c.label; }

class LogWireTest : public LogWalkTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(LogWireTest, RequestsCarryTheDirectoryAndTheFileAsTheyAreNamed) {
  const WireCase& c = GetParam();
  // The length is given because the text holds a NUL: 8 bytes up to the line end, the NUL, 0xFF
  // and 12 more make 22. Neither the NUL nor the byte that is invalid in UTF-8 may cut or change
  // the upload.
  const std::string contents("line 1\r\n\0\xff binary tail", 22);
  card.write(fs::path("logs") / c.directory / c.file, contents);

  runWalk();

  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  // There is one file, so the upload is the last request and the announcement of its directory
  // comes just before it. "2013/system" is announced in two steps, first "2013" and then the full
  // path; only the last step is compared.
  const RecordedRequest& upload = requests.back();
  const std::vector<RecordedRequest> announces(requests.begin(), requests.end() - 1);
  ASSERT_FALSE(announces.empty());
  const RecordedRequest& announce = announces.back();
  EXPECT_EQ(announce.method, "POST");
  EXPECT_EQ(announce.path, "/script/logsetdir.php");
  EXPECT_EQ(announce.contentType, "application/x-www-form-urlencoded");
  // The body is compared unescaped: "a b&c=d" travels as "dir=a b&c=d", which the server has to
  // read as one value.
  EXPECT_EQ(announce.body, "dir=" + c.directory);

  EXPECT_EQ(upload.method, "POST");
  EXPECT_EQ(upload.path, "/script/logupload.php");
  // Only the start is compared, because the boundary that follows is not fixed.
  EXPECT_EQ(upload.contentType.rfind("multipart/form-data", 0), 0u) << upload.contentType;
  ASSERT_EQ(upload.parts.size(), 2u);
  EXPECT_EQ(upload.parts[0].name, "file");
  // The bare file name appears twice, as the filename of the file part and as the content of the
  // name part. Neither holds the directory, which the server knows only from the announcement.
  EXPECT_EQ(upload.parts[0].filename, c.file);
  EXPECT_EQ(upload.parts[0].content, contents);
  EXPECT_EQ(upload.parts[1].name, "name");
  EXPECT_EQ(upload.parts[1].filename, "");
  EXPECT_EQ(upload.parts[1].content, c.file);

  EXPECT_FALSE(card.exists("logs"));
}

// The names are compared byte for byte, so the walk may not normalise or re-encode them. DotFiles
// makes sure that entries with a leading dot are not skipped as hidden.
INSTANTIATE_TEST_SUITE_P(Names, LogWireTest,
                         ::testing::Values(WireCase{"Ascii", "2013/system", "sys.log"},
                                           WireCase{"NonAscii", "\xe6\x97\xa5\xe8\xaa\x8c",
                                                    "\xe3\x83\xad\xe3\x82\xb0 \xc3\xa9t\xc3\xa9.txt"},
                                           WireCase{"FormCharacters", "a b&c=d", "100%.log"},
                                           WireCase{"DotFiles", ".hidden", ".noext"}),
                         [](const auto& info) { return std::string(info.param.label); });

// Sent means the transfer completed: the status and body of the reply do not
// matter, a broken transfer does. Announcements never matter.
struct ReplyCase {
  const char* label;
  Reply announce;
  Reply upload;
  // The expected outcome. It decides three things together: whether the file is deleted, whether
  // the folders go, and whether the error flag stays clear.
  bool sent;
};
std::ostream& operator<<(std::ostream& out, const ReplyCase& c) { return out << c.label; }

class LogReplyTest : public LogWalkTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(LogReplyTest, AnUploadCountsAsSentExactlyWhenItsTransferCompletes) {
  const ReplyCase& c = GetParam();
  // The replies must be set before the walk, since the server calls them while it runs. Capturing
  // by reference works because the parameter outlives the test body.
  announceReply = [&c](const RecordedRequest&) { return c.announce; };
  uploadReply = [&c](int) { return c.upload; };
  card.write("logs/d/x.log", "X");

  runWalk();

  // One request to each script, even when a transfer is cut: nothing is retried, and a failed
  // announcement does not hold back the upload.
  EXPECT_EQ(server.paths(), (Events{"POST /script/logsetdir.php", "POST /script/logupload.php"}));
  EXPECT_EQ(card.exists("logs/d/x.log"), !c.sent);
  EXPECT_EQ(card.exists("logs"), !c.sent);
  EXPECT_EQ(update::uploadErrorFlag(), !c.sent);
}

// A 404 or 500 that arrives whole counts as sent, so the file is deleted from the card. Only the
// cut upload keeps it.
INSTANTIATE_TEST_SUITE_P(Replies, LogReplyTest,
                         ::testing::Values(ReplyCase{"Ok", {200, "OK"}, {200, "OK"}, true},
                                           ReplyCase{"NotFound", {200, "OK"}, {404, "no such script"}, true},
                                           ReplyCase{"ServerError", {200, "OK"}, {500, "boom"}, true},
                                           ReplyCase{"UploadCut", {200, "OK"}, Reply::cut("partial"), false},
                                           ReplyCase{"AnnounceError", {500, "boom"}, {200, "OK"}, true},
                                           ReplyCase{"AnnounceCut", Reply::cut("x"), {200, "OK"}, true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(LogWalkTest, AfterAFailedUploadEverythingIsStillSentButNothingMoreIsDeleted) {
  card.write("logs/a.txt", "A");
  card.write("logs/b.txt", "B");
  card.write("logs/c.txt", "C");
  card.write("logs/d/e.txt", "E");
  uploadReply = [](int index) { return index == 1 ? Reply::cut("") : Reply{200, "OK"}; };

  runWalk();

  // After b.txt no deletion is even attempted, and that includes removing the directories.
  EXPECT_EQ(timeline(), (Events{"upload a.txt", "delete logs/a.txt", "upload b.txt", "upload c.txt", "announce dir=d",
                                "upload e.txt"}));
  EXPECT_TRUE(update::uploadErrorFlag());
  EXPECT_FALSE(card.exists("logs/a.txt"));
  EXPECT_EQ(card.read("logs/b.txt"), "B");
  EXPECT_EQ(card.read("logs/c.txt"), "C");
  EXPECT_EQ(card.read("logs/d/e.txt"), "E");

  // The next run sends again what stayed, and only that.
  clearTimeline();
  // Cleared by hand, so that the check at the end speaks for the second run alone.
  update::clearUploadErrorFlag();
  // The upload counter keeps running across clearTimeline(), so this run's three uploads have
  // indexes 4 to 6. A reply meant for the first upload of a second run could not test for 0.
  uploadReply = [](int) { return Reply{200, "OK"}; };
  runWalk();

  EXPECT_EQ(timeline(),
            (Events{"upload b.txt", "delete logs/b.txt", "upload c.txt", "delete logs/c.txt", "announce dir=d",
                    "upload e.txt", "delete logs/d/e.txt", "rmdir logs/d", "rmdir logs"}));
  EXPECT_FALSE(update::uploadErrorFlag());
  EXPECT_FALSE(card.exists("logs"));
}

// A deletion that fails (a read-only card, a file held open) stops every
// later deletion of the run, but not the uploads.
struct DeletionCase {
  const char* label;
  // Handed to recordingDeletion(), which notes the attempt and then reports failure without
  // touching the card. The failing name is therefore the last deletion in the expected timeline.
  std::string failing;  // card name whose removal fails
  Events expected;
  std::vector<std::string> left;  // card names still present afterwards
};
std::ostream& operator<<(std::ostream& out, const DeletionCase& c) { return out << c.label; }

class LogDeletionTest : public LogWalkTest, public ::testing::WithParamInterface<DeletionCase> {};

// All four uploads appear in every case; only the point where the deletions stop moves.
TEST_P(LogDeletionTest, AFailedDeletionKeepsEverythingAfterItOnTheCard) {
  const DeletionCase& c = GetParam();
  card.write("logs/a.txt", "A");
  card.write("logs/m/x.log", "X");
  card.write("logs/m/n/y.log", "Y");
  card.write("logs/z.txt", "Z");

  runWalk(recordingDeletion(c.failing));

  EXPECT_EQ(timeline(), c.expected);
  EXPECT_TRUE(update::uploadErrorFlag());
  for (const std::string& name : c.left) EXPECT_TRUE(card.exists(name)) << name;
}

// The cases fail at ever later points of the same walk: a top-level file, a file one level down,
// an inner directory and finally the log folder itself. When "logs/m/n" cannot be removed,
// "logs/m" and "logs" are not tried. A failure at the very last step still sets the error flag.
INSTANTIATE_TEST_SUITE_P(
    Failures, LogDeletionTest,
    ::testing::Values(
        DeletionCase{"FirstFile",
                     "logs/a.txt",
                     {"upload a.txt", "delete logs/a.txt", "upload z.txt", "announce dir=m", "upload x.log",
                      "announce dir=m/n", "upload y.log"},
                     {"logs/a.txt", "logs/z.txt", "logs/m/x.log", "logs/m/n/y.log"}},
        DeletionCase{"FileInSubdirectory",
                     "logs/m/x.log",
                     {"upload a.txt", "delete logs/a.txt", "upload z.txt", "delete logs/z.txt", "announce dir=m",
                      "upload x.log", "delete logs/m/x.log", "announce dir=m/n", "upload y.log"},
                     {"logs/m/x.log", "logs/m/n/y.log"}},
        DeletionCase{
            "Subdirectory",
            "logs/m/n",
            {"upload a.txt", "delete logs/a.txt", "upload z.txt", "delete logs/z.txt", "announce dir=m", "upload x.log",
             "delete logs/m/x.log", "announce dir=m/n", "upload y.log", "delete logs/m/n/y.log", "rmdir logs/m/n"},
            {"logs/m/n"}},
        DeletionCase{"LogFolder",
                     "logs",
                     {"upload a.txt", "delete logs/a.txt", "upload z.txt", "delete logs/z.txt", "announce dir=m",
                      "upload x.log", "delete logs/m/x.log", "announce dir=m/n", "upload y.log",
                      "delete logs/m/n/y.log", "rmdir logs/m/n", "rmdir logs/m", "rmdir logs"},
                     {"logs"}}),
    [](const auto& info) { return std::string(info.param.label); });

// Calls the real deletions directly, without the recording wrappers. The order matters: the
// directory must still hold x.log when both functions are tried on it, and be empty for the final
// removal.
TEST_F(LogWalkTest, TheRealDeletionsRemoveOnlyWhatTheyName) {
  card.write("logs/d/x.log", "X");
  const auto logs = platform::CardDirectory::open(logFolder());
  ASSERT_TRUE(logs);
  const auto d = logs->descend("d", false);
  ASSERT_TRUE(d);
  EXPECT_FALSE(update::LogDeletion::removeEmptyDirectory(*logs, "d", logFolder() / "d"));
  // The file deletion must refuse a directory, and the directory removal above must refuse one
  // that is not empty, so neither can take x.log with it.
  EXPECT_FALSE(update::LogDeletion::unlinkFile(*logs, "d", logFolder() / "d"));
  EXPECT_TRUE(card.exists("logs/d/x.log"));
  EXPECT_TRUE(update::LogDeletion::unlinkFile(*d, "x.log", logFolder() / "d/x.log"));
  // A file that is already gone counts as a failed deletion, not as a success.
  EXPECT_FALSE(update::LogDeletion::unlinkFile(*d, "x.log", logFolder() / "d/x.log"));
  EXPECT_TRUE(update::LogDeletion::removeEmptyDirectory(*logs, "d", logFolder() / "d"));
}

// Links and special files inside the log folder are not logs: nothing they
// lead to is sent or deleted, and they stay, keeping the folder in place.
struct StrangerCase {
  const char* label;
  // Creates the odd entry at `entry`; links point into or at something below `outside`, which the
  // walk must not reach.
  std::function<void(const fs::path& entry, const fs::path& outside)> make;
};
std::ostream& operator<<(std::ostream& out, const StrangerCase& c) { return out << c.label; }

class LogStrangerTest : public LogWalkTest, public ::testing::WithParamInterface<StrangerCase> {};

TEST_P(LogStrangerTest, EntriesThatAreNotFilesOrDirectoriesAreLeftAlone) {
  card.write("logs/a.txt", "A");
  card.write("logs/z.txt", "Z");
  card.write("outside/secret.txt", "S");
  // The name "m" falls between a.txt and z.txt, so an entry that stopped the walk or its deletions
  // would show up as a missing z.txt.
  GetParam().make(logFolder() / "m", card.root() / "outside");

  runWalk();

  // Skipping the entry is not a failure: z.txt is still deleted and the removal of the folder is
  // tried. That removal then fails because "m" is still inside, and this is what sets the flag.
  EXPECT_EQ(timeline(),
            (Events{"upload a.txt", "delete logs/a.txt", "upload z.txt", "delete logs/z.txt", "rmdir logs"}));
  EXPECT_EQ(card.read("outside/secret.txt"), "S");
  std::error_code error;
  // symlink_status() looks at the link itself. A plain exists() follows it and would report the
  // dangling link as absent.
  EXPECT_TRUE(fs::exists(fs::symlink_status(logFolder() / "m", error)));
  EXPECT_TRUE(card.exists("logs"));
  EXPECT_TRUE(update::uploadErrorFlag());  // the folder could not be removed
}

// The fifo has no writer, so a walk that opened it for reading in the ordinary blocking way would
// hang here instead of failing.
INSTANTIATE_TEST_SUITE_P(
    Entries, LogStrangerTest,
    ::testing::Values(
        StrangerCase{"LinkToDirectory", [](const fs::path& entry,
                                           const fs::path& outside) { fs::create_directory_symlink(outside, entry); }},
        StrangerCase{"LinkToFile", [](const fs::path& entry,
                                      const fs::path& outside) { fs::create_symlink(outside / "secret.txt", entry); }},
        StrangerCase{"DanglingLink", [](const fs::path& entry,
                                        const fs::path& outside) { fs::create_symlink(outside / "gone", entry); }},
        StrangerCase{"Fifo",
                     [](const fs::path& entry, const fs::path&) { ASSERT_EQ(mkfifo(entry.c_str(), 0600), 0); }}),
    [](const auto& info) { return std::string(info.param.label); });

// Without a log folder of its own to walk, the run sends and deletes nothing.
struct AbsentCase {
  const char* label;
  std::function<void(testing_support::TempCard& card)> make;
};
std::ostream& operator<<(std::ostream& out, const AbsentCase& c) { return out << c.label; }

class LogAbsentTest : public LogWalkTest, public ::testing::WithParamInterface<AbsentCase> {};

// Unlike an odd entry inside the folder, an unusable log folder is not an error: no removal is
// attempted and the flag stays clear.
TEST_P(LogAbsentTest, NothingIsSentOrDeletedWithoutARealLogFolder) {
  card.write("outside/secret.txt", "S");
  GetParam().make(card);

  runWalk();

  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(timeline().empty());
  EXPECT_EQ(card.read("outside/secret.txt"), "S");
  EXPECT_FALSE(update::uploadErrorFlag());
}

INSTANTIATE_TEST_SUITE_P(
    Folders, LogAbsentTest,
    ::testing::Values(AbsentCase{"Missing", [](testing_support::TempCard&) {}},
                      AbsentCase{"LinkToAnotherFolder",
                                 [](testing_support::TempCard& card) {
                                   // The link has the log folder's own name and leads to a real
                                   // directory with a file in it, so a walk that followed it would
                                   // send and delete secret.txt.
                                   fs::create_directory_symlink(card.root() / "outside", card.root() / "logs");
                                 }},
                      AbsentCase{"PlainFile", [](testing_support::TempCard& card) { card.write("logs", "L"); }}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(LogWalkTest, NothingHappensWithoutARequestObjectOrAFolderPath) {
  card.write("logs/a.txt", "A");

  net::HttpRequest::setCurrent(nullptr);
  runWalk();
  // The request object is put back before the second call; otherwise its absence would hide what
  // an empty folder path does. That call bypasses runWalk(), which always passes the card's own
  // log folder.
  net::HttpRequest::setCurrent(&session);
  update::uploadLogFolder(u"", u"*.*", server.baseUrl16(), recordingDeletion());

  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(timeline().empty());
  EXPECT_EQ(card.read("logs/a.txt"), "A");
}

TEST_F(LogWalkTest, ADirectoryTooDeepToAnnounceStaysWithItsFiles) {
  // Four levels make a path of 1022 bytes below the log folder; "x" brings it
  // to exactly 1024, the longest value announced; "y" below it is too long.
  const std::string level4 =
      std::string(255, 'a') + "/" + std::string(255, 'b') + "/" + std::string(255, 'c') + "/" + std::string(254, 'd');
  card.write("logs/" + level4 + "/x/f.log", "F");
  card.write("logs/" + level4 + "/x/y/g.log", "G");
  card.write("logs/" + level4 + "/x/z.log", "Z");

  runWalk();

  // The first three events announce the upper levels, so the full four-level path is at index 3
  // and the 1024-byte one at index 4. The size check keeps the indexing and the iterator
  // arithmetic below within bounds.
  const Events events = timeline();
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(events[3], "announce dir=" + level4);
  EXPECT_EQ(events[4], "announce dir=" + level4 + "/x");
  // "y" would need 1026 bytes, so it is neither announced nor entered, and g.log is not sent under
  // the wrong directory. Passing it over does not stop the deletions: removing "x" is still tried,
  // fails because "y" is inside, and sets the flag. No parent is tried after that.
  EXPECT_EQ(Events(events.begin() + 5, events.end()),
            (Events{"upload f.log", "delete logs/" + level4 + "/x/f.log", "upload z.log",
                    "delete logs/" + level4 + "/x/z.log", "rmdir logs/" + level4 + "/x"}));
  EXPECT_EQ(card.read("logs/" + level4 + "/x/y/g.log"), "G");
  EXPECT_TRUE(update::uploadErrorFlag());
}

TEST_F(LogWalkTest, APatternOtherThanStarDotStarSelectsByName) {
  card.write("logs/a.txt", "A");
  card.write("logs/b.log", "B");
  card.write("logs/sub.log/c.log", "C");
  card.write("logs/sub/d.log", "D");

  runWalk(recordingDeletion(), u"*.log");

  // The last removal is attempted but cannot succeed, since a.txt and "sub" are still in the
  // folder.
  EXPECT_EQ(timeline(), (Events{"upload b.log", "delete logs/b.log", "announce dir=sub.log", "upload c.log",
                                "delete logs/sub.log/c.log", "rmdir logs/sub.log", "rmdir logs"}));
  EXPECT_EQ(card.read("logs/a.txt"), "A");
  EXPECT_EQ(card.read("logs/sub/d.log"), "D");
}

TEST(LogFolderPath, IsLogsBesideTheProgram) {
  const fs::path cwd = fs::current_path();
  // None of these programs needs to exist, as the folder is worked out from the path alone. A
  // relative path is completed with the working directory. An empty program path gives an empty
  // folder path, with which the walk does nothing.
  const struct {
    std::u16string program;
    std::u16string folder;
  } cases[] = {
      {u"/media/user/CARD/meridax.exe", u"/media/user/CARD/logs"},
      {u"/media/user/\u30ab\u30fc\u30c9/meridax.exe", u"/media/user/\u30ab\u30fc\u30c9/logs"},
      {u"/meridax.exe", u"/logs"},
      {u"meridax.exe", (cwd / "logs").u16string()},
      {u"card/meridax.exe", (cwd / "card/logs").u16string()},
      {u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update::logFolderPath(c.program), c.folder) << fs::path(c.program);
  }
}

}  // namespace
}  // namespace logs_test
