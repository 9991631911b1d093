// Downloads go to the card as they arrive: through a temporary file beside
// the target when the card has room for both copies, in place when not.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/update/job_fixture.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;
using platform::MessageKind;

// Every name in the card folder `directory`, so a temporary left behind shows.
std::vector<std::string> namesIn(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

ino_t inodeOf(const char* path) {
  struct stat info {};
  return ::stat(path, &info) == 0 ? info.st_ino : 0;
}

// Writes past `bytes` fail with EFBIG, as on a card that has run full.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &m_saved);
    m_savedSignal = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = m_saved;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_saved);
    ::signal(SIGXFSZ, m_savedSignal);
  }

 private:
  rlimit m_saved{};
  sighandler_t m_savedSignal;
};

TEST_F(JobTest, AFetchCutAnywhereLeavesTheOldFileWholeAndNoTemporary) {
  // Cut before the marker, inside it, just after it and in the body (also
  // after several blocks have gone to the hashing thread); also for a new
  // file in a new folder.
  const std::string longPart = "BF" + std::string(5 << 20, 'x');
  for (const std::string& sent :
       {std::string(), std::string("B"), std::string("BF"), std::string("BFpart of the new"), longPart}) {
    for (const char* name : {"maps\\old.map", "fresh\\new.map"}) {
      fs::remove_all("fresh");
      card.write("maps/old.map", "old contents");
      server.reply("/script/update.php", Reply{200, buildFileList({makeEntry(name, "new contents")})});
      server.reply("/script/get.php", Reply::cut(sent));
      person = ScriptedPerson();
      const std::string shown = sent.substr(0, 20);
      EXPECT_EQ(run().outcome, update::JobOutcome::NotCompleted) << shown << " " << name;
      EXPECT_EQ(person.messages, (std::vector{ShownMessage{MessageKind::Plain, strings::kDownloadIncomplete1},
                                              ShownMessage{MessageKind::Warning, strings::kUpdateFailed}}))
          << shown;
      EXPECT_EQ(card.read("maps/old.map"), "old contents") << shown;
      EXPECT_EQ(namesIn("maps"), std::vector<std::string>{"old.map"}) << shown;
      EXPECT_FALSE(card.exists("fresh/new.map")) << shown;
      if (card.exists("fresh")) {
        EXPECT_TRUE(namesIn("fresh").empty()) << shown;
      }
    }
  }
}

TEST_F(JobTest, StreamedFileAndItsRecordedDigestAreWhatArrived) {
  // Larger than libcurl's receive buffer, so it arrives in many pieces; and
  // not what the list says, so the digest must come from the bytes written.
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::vector entries = {makeEntry("big.bin", "what the list says"), makeEntry("d\\small.txt", "s")};
  serveList(entries, {big, "s"});
  card.write("big.bin", "old");

  EXPECT_EQ(run().outcome, update::JobOutcome::Completed);
  EXPECT_EQ(card.read("big.bin"), big);
  EXPECT_EQ(namesIn(card.root()), (std::vector<std::string>{"big.bin", "d", "pass.ini", "ver.dat"}));
  std::vector recorded = entries;
  recorded[0].digest = md5(big);
  EXPECT_EQ(card.read("ver.dat"), buildVerDat(recorded));
}

TEST_F(JobTest, ACardTooFullForTwoCopiesIsWrittenInPlace) {
  const std::string contents(5000, 'n');
  struct Case {
    const char* what;
    bool roomForBoth;
    bool writeFails;
  };
  for (const Case& c : {Case{"room, written", true, false}, Case{"full, written", false, false},
                        Case{"room, write fails", true, true}, Case{"full, write fails", false, true}}) {
    card.write("a.map", "old contents");
    const ino_t before = inodeOf("a.map");
    serveList({makeEntry("a.map", contents)}, {contents});
    person = ScriptedPerson();
    update::JobServices services{person, server.baseUrl16(), nullptr, nullptr};
    services.freeSpace = [&](const platform::CardDirectory&) {
      return std::optional<uint64_t>(c.roomForBoth ? contents.size() : contents.size() - 1);
    };
    {
      std::optional<FileSizeLimit> full;
      if (c.writeFails) full.emplace(1000);
      update::runUpdateJob(record, services);
    }

    EXPECT_EQ(namesIn(card.root()).front(), "a.map") << c.what;  // no temporary beside it
    // Only a completed temporary replaces the file (a new inode).
    EXPECT_EQ(inodeOf("a.map") == before, !c.roomForBoth || c.writeFails) << c.what;
    if (c.writeFails) {
      EXPECT_EQ(person.messages, (std::vector{ShownMessage{MessageKind::Plain, u"Cannot create file (1)"},
                                              ShownMessage{MessageKind::Warning, strings::kUpdateFailed}}))
          << c.what;
      EXPECT_EQ(namesIn(card.root()), std::vector<std::string>{"a.map"}) << c.what;
      if (c.roomForBoth) {
        EXPECT_EQ(card.read("a.map"), "old contents");
      }
    } else {
      EXPECT_EQ(person.messages, (std::vector{ShownMessage{MessageKind::Information, strings::kUpdateComplete}}))
          << c.what;
      EXPECT_EQ(card.read("a.map"), contents) << c.what;
    }
    fs::remove("ver.dat");
    fs::remove("pass.ini");
  }
}

}  // namespace
}  // namespace testing_support
