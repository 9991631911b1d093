// The log upload inside a whole update run: after the file list, before any
// download, on the session that logged in.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/utf.h"
#include "tests/support/file_lists.h"
#include "tests/support/recording_window.h"
#include "tests/support/scripted_person.h"
#include "tests/support/temp_card.h"
#include "tests/support/test_server.h"
#include "update/update_job.h"

namespace logs_test {
namespace {

namespace fs = std::filesystem;
using testing_support::Reply;

// SetUp() scripts a server with one file to download and puts two logs on the card, one directly
// in logs and one in a subfolder, so the upload has to change the server's directory once. A test
// then calls runJob() and judges the run by the server's requests and the card.
class LogJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string list = testing_support::buildFileList({testing_support::makeEntry("data\\f.bin", "fresh")});
    server.reply("/script/update.php", Reply{200, list, {{"Set-Cookie", "MERIDAXSESSION=s3ss10n; Path=/"}}});
    // The reply opens with two characters that do not belong to the file: what ends up in
    // data/f.bin is "fresh".
    server.reply("/script/get.php", Reply{200, "BFfresh"});
    server.reply("/script/logsetdir.php", Reply{200, "OK"});
    server.reply("/script/logupload.php", Reply{200, "OK"});
    card.write("logs/a.log", "A");
    card.write("logs/2013/b.log", "B");
  }

  update::JobResult runJob(const std::u16string& programPath) {
    update::JobRecord record;
    record.window = &window;
    record.serialNumber = u"K310-0001";
    record.password = u"secret";
    record.programPath = programPath;
    record.batchFlag = true;
    update::JobServices services{person, server.baseUrl16(), nullptr, nullptr};
    // The working directory belongs to the whole process. It must be the same after the job, or
    // relative names would no longer mean the card.
    const fs::path before = fs::current_path();
    const update::JobResult result = update::runUpdateJob(record, services);
    EXPECT_EQ(fs::current_path(), before);
    return result;
  }

  std::u16string programOnCard() const { return platform::utf8ToUtf16((card.root() / "meridax.exe").native()); }

  testing_support::TempCard card;
  testing_support::TestServer server;
  testing_support::RecordingWindow window;
  testing_support::ScriptedPerson person;
};

TEST_F(LogJobTest, LogsGoOutOnTheLoggedInSessionBetweenTheListAndTheDownloads) {
  EXPECT_EQ(runJob(programOnCard()).outcome, update::JobOutcome::Completed);

  const auto requests = server.requests();
  std::vector<std::string> summary;
  for (const auto& request : requests) {
    // Uploads are multipart, so their body is cut down to the file name; the other requests keep
    // theirs.
    std::string content = request.body;
    for (const auto& part : request.parts) {
      if (part.name == "name") content = "name=" + part.content;
    }
    summary.push_back(request.path + " " + content);
  }
  // The first entry takes its body from the request itself, so only its path and place are
  // checked. The directory change to 2013 has to come between the two uploads, as it decides where
  // b.log goes.
  EXPECT_EQ(summary, (std::vector<std::string>{
                         "/script/update.php " + requests.front().body,
                         "/script/logupload.php name=a.log",
                         "/script/logsetdir.php dir=2013",
                         "/script/logupload.php name=b.log",
                         "/script/get.php f=0",
                         "/script/get.php f=-1",
                     }));
  for (const auto& request : requests) {
    if (request.path.find("/script/log") == 0) {
      EXPECT_EQ(request.cookie, "MERIDAXSESSION=s3ss10n") << request.path;
    }
  }
  EXPECT_FALSE(card.exists("logs"));
  // Relative names still meant the card root after the walk.
  EXPECT_EQ(card.read("data/f.bin"), "fresh");
  EXPECT_TRUE(card.exists("ver.dat"));
}

TEST_F(LogJobTest, WithoutTheProgramsPathTheLogsStayOnTheCard) {
  EXPECT_EQ(runJob(u"").outcome, update::JobOutcome::Completed);

  for (const auto& path : server.paths()) {
    EXPECT_EQ(path.find("/script/log"), std::string::npos) << path;
  }
  EXPECT_EQ(card.read("logs/a.log"), "A");
  EXPECT_EQ(card.read("logs/2013/b.log"), "B");
  EXPECT_EQ(card.read("data/f.bin"), "fresh");
}

TEST_F(LogJobTest, AProgramPathTooLongForTheRecordUploadsNothing) {
  // The program sits 302 characters deep; its path cut to 255 units would end
  // inside the folder "q...", beside which another "logs" lies.
  const fs::path outer = card.root() / std::string(100, 'p');
  // Pads the path to 302 characters whatever the root's length. With a root of 30, outer has 131,
  // leaving 302 - 131 - 1 - 12 = 158 letters q; they end at 290, so a cut at 255 falls among them.
  // The root must stay below 153 characters, or the cut would come before the first q.
  const size_t innerLength = 302 - outer.native().size() - std::string("/").size() - std::string("/meridax.exe").size();
  const fs::path program = outer / std::string(innerLength, 'q') / "meridax.exe";
  ASSERT_EQ(program.native().size(), 302u);
  card.write(outer / "logs/other.log", "not this program's");

  // A cut path would make the logs beside the q folder look like the program's own. Nothing may be
  // sent from there or from the card root.
  EXPECT_EQ(runJob(update::jobProgramPath(platform::utf8ToUtf16(program.native()))).outcome,
            update::JobOutcome::Completed);
  for (const auto& path : server.paths()) {
    EXPECT_EQ(path.find("/script/log"), std::string::npos) << path;
  }
  EXPECT_EQ(card.read(outer / "logs/other.log"), "not this program's");
  EXPECT_EQ(card.read("logs/a.log"), "A");

  // The limit itself is still accepted: a path of exactly the capacity comes back unchanged.
  const std::u16string fits(update::JobRecord::kProgramPathCapacity, u'x');
  EXPECT_EQ(update::jobProgramPath(fits), fits);
}

}  // namespace
}  // namespace logs_test
