// A download cut short is not fetched again from its start: the next run
// asks for the rest of what was kept, puts a whole one in place without a
// fetch, and trusts neither beyond the MD5 of what the card holds.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/hex.h"
#include "platform/utf.h"
#include "tests/update/job_fixture.h"
#include "text/byte_figures.h"
#include "update/kept_downloads.h"
#include "update/temporary_names.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

// Several of the hasher's blocks and a part of one, so that taking up a
// kept part runs through both.
std::string mapContents() {
  std::string bytes((600 << 10) + 123, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 11);
  return bytes;
}

std::vector<fs::path> downloadTemporaries() {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(".")) {
    if (entry.path().filename().string().starts_with(update::kDownloadTemporaryPrefix)) found.push_back(entry.path());
  }
  return found;
}

std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A start the client asked for: "Range: bytes=START-"; nothing without one.
std::optional<size_t> rangeStart(const RecordedRequest& request) {
  const std::string range = request.header("Range");
  if (!range.starts_with("bytes=") || !range.ends_with("-")) return std::nullopt;
  return std::stoul(range.substr(6, range.size() - 7));
}

// How a server takes a Range: from its start, not at all (the whole file),
// or refused with 416 as our server did before it took them.
enum class Ranges { Taken, Ignored, Refused };

class ResumeTest : public JobTest {
 protected:
  ResumeTest() {
    connections = 1;
    card.write("maps/big.map", "the old copy");
    server.reply("/script/update.php", Reply{200, buildFileList({makeEntry("maps\\big.map", contents)})});
  }

  // The first run, its fetch cut after `at` bytes of the file.
  void cutAt(size_t at) {
    server.reply("/script/get.php", Reply::cut("BF" + contents.substr(0, at)));
    ASSERT_EQ(run().outcome, update::JobOutcome::NotCompleted);
    ASSERT_EQ(card.read("maps/big.map"), "the old copy");
    server.clearRequests();
    person = ScriptedPerson();
  }

  // Serves the file as `ranges` says; every fetch's start goes to
  // `starts`, the bytes sent to `sent`.
  void serve(Ranges ranges) {
    server.on("/script/get.php", [this, ranges](const RecordedRequest& request) {
      if (request.body == "f=-1") return Reply{200, "BYE"};
      const std::optional<size_t> start = rangeStart(request);
      starts.push_back(start ? static_cast<long>(*start) : -1);
      Reply reply{200, "BF" + contents};
      if (ranges == Ranges::Refused && start) reply = Reply{416, "NO RANGES\n"};
      if (ranges == Ranges::Taken && start) {
        reply = Reply{206,
                      "BF" + contents.substr(*start),
                      {{"Content-Range", "bytes " + std::to_string(*start) + "-" + std::to_string(contents.size() - 1) +
                                             "/" + std::to_string(contents.size())}}};
      }
      sent += reply.body.size();
      return reply;
    });
  }

  void expectWholeAndNothingLeft() {
    EXPECT_EQ(card.read("maps/big.map"), contents);
    EXPECT_EQ(downloadTemporaries(), std::vector<fs::path>{});
    EXPECT_FALSE(card.exists(".meridax-runs"));
  }

  const std::string contents = mapContents();
  std::vector<long> starts;  // of each fetch; -1 for the whole file
  size_t sent = 0;
};

struct Cut {
  const char* what;
  size_t at;
  Ranges ranges;
};

class CutDownload : public ResumeTest, public ::testing::WithParamInterface<Cut> {};

// The run after the cut asks for what it lacks; a server that answers with
// the whole file has it taken from the start.
TEST_P(CutDownload, TheNextRunAsksOnlyForTheRest) {
  const size_t size = mapContents().size();
  const size_t at = GetParam().at == SIZE_MAX ? size - 1 : GetParam().at;
  cutAt(at);
  const std::vector<fs::path> kept = downloadTemporaries();
  ASSERT_EQ(kept.size(), at == 0 ? 0u : 1u);
  if (at > 0) {
    EXPECT_EQ(contentsOf(kept[0]), contents.substr(0, at));
    EXPECT_TRUE(kept[0].filename().string().ends_with(update::downloadBindingSuffix(md5(contents), size) + "-" +
                                                      std::to_string(at)))
        << kept[0];
  }

  serve(GetParam().ranges);
  ASSERT_EQ(run().outcome, update::JobOutcome::Completed);
  expectWholeAndNothingLeft();
  switch (at == 0 ? Ranges::Ignored : GetParam().ranges) {
    case Ranges::Taken:
      EXPECT_EQ(starts, std::vector<long>{static_cast<long>(at)});
      EXPECT_EQ(sent, 2 + size - at);
      // After the file's OK, what the network carried of it.
      EXPECT_NE(window.lastStatus().find(u" OK\r\n(" + platform::utf8ToUtf16(strings::byteFigure(size - at)) +
                                         u" fetched)\r\n"),
                std::u16string::npos)
          << platform::utf16ToUtf8(window.lastStatus());
      break;
    case Ranges::Ignored:
      EXPECT_EQ(starts, std::vector<long>{at == 0 ? -1 : static_cast<long>(at)});
      EXPECT_EQ(sent, 2 + size);
      // One connection, a server without ranges: the requests of a run that
      // never had a part kept.
      EXPECT_EQ(trace(), (std::vector<std::string>{"POST /script/update.php " + server.requests()[0].body,
                                                   "POST /script/get.php f=0", "POST /script/get.php f=-1"}));
      break;
    case Ranges::Refused:
      // Asked again whole in the same run.
      EXPECT_EQ(starts, (std::vector<long>{static_cast<long>(at), -1}));
      EXPECT_EQ(sent, std::string("NO RANGES\n").size() + 2 + size);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Resume, CutDownload,
                         ::testing::Values(Cut{"AtTheStartFromARangingServer", 0, Ranges::Taken},
                                           Cut{"InTheMiddleFromARangingServer", 300 << 10, Ranges::Taken},
                                           Cut{"OneByteShortFromARangingServer", SIZE_MAX, Ranges::Taken},
                                           Cut{"AtTheStartFromAServerWithoutRanges", 0, Ranges::Ignored},
                                           Cut{"InTheMiddleFromAServerWithoutRanges", 300 << 10, Ranges::Ignored},
                                           Cut{"OneByteShortFromAServerWithoutRanges", SIZE_MAX, Ranges::Ignored},
                                           Cut{"InTheMiddleFromAServerRefusingRanges", 300 << 10, Ranges::Refused}),
                         [](const auto& info) { return std::string(info.param.what); });

// Bytes of the kept part changed on the card since: the rest fetched onto
// them does not make the listed file, so the same run fetches it whole and
// puts in place only that.
TEST_F(ResumeTest, AKeptPartAlteredOnTheCardIsFetchedWholeInTheSameRun) {
  cutAt(300 << 10);
  const std::vector<fs::path> kept = downloadTemporaries();
  ASSERT_EQ(kept.size(), 1u);
  {
    std::fstream file(kept[0], std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(1000);
    file.put('\x5a' ^ contents[1000]);
  }

  serve(Ranges::Taken);
  ASSERT_EQ(run().outcome, update::JobOutcome::Completed);
  expectWholeAndNothingLeft();
  EXPECT_EQ(starts, (std::vector<long>{300 << 10, -1}));
  const std::vector<ShownMessage> told{{platform::MessageKind::Information, strings::kUpdateComplete}};
  EXPECT_EQ(person.messages, told);
}

// A part kept longer than the age a person allows goes, and the file is
// fetched whole.
TEST_F(ResumeTest, APartKeptTooLongGoesAndTheFileIsFetchedWhole) {
  cutAt(300 << 10);
  const std::vector<fs::path> kept = downloadTemporaries();
  ASSERT_EQ(kept.size(), 1u);
  fs::last_write_time(kept[0],
                      fs::file_time_type::clock::now() - update::kDefaultKeptDownloadAge - std::chrono::hours(1));

  serve(Ranges::Taken);
  ASSERT_EQ(run().outcome, update::JobOutcome::Completed);
  expectWholeAndNothingLeft();
  EXPECT_EQ(starts, std::vector<long>{-1});
}

// What another version of the file left is of no use: it goes, and the
// file is fetched whole.
TEST_F(ResumeTest, WhatAnotherVersionLeftGoesAndTheFileIsFetchedWhole) {
  server.reply("/script/update.php", Reply{200, buildFileList({makeEntry("maps\\big.map", "version one")})});
  cutAt(4);
  ASSERT_EQ(downloadTemporaries().size(), 1u);

  server.reply("/script/update.php", Reply{200, buildFileList({makeEntry("maps\\big.map", contents)})});
  serve(Ranges::Taken);
  ASSERT_EQ(run().outcome, update::JobOutcome::Completed);
  expectWholeAndNothingLeft();
  EXPECT_EQ(starts, std::vector<long>{-1});
}

// The card was pulled inside the rename of a whole download: the next run
// puts it in place with no fetch; one whose bytes the card lost is fetched.
TEST_F(ResumeTest, AWholeDownloadACutLeftIsPutInPlaceWithoutAFetch) {
  for (const bool intact : {true, false}) {
    card.write("maps/big.map", "the old copy");
    card.write(".meridax-runs", "Cut123\n");
    const std::string name =
        ".meridax-download-Cut123AbCdEf" + update::downloadBindingSuffix(md5(contents), contents.size());
    std::string left = contents;
    if (!intact) left[7] ^= 1;
    card.write("maps/" + name, left);
    starts.clear();
    serve(Ranges::Taken);
    server.clearRequests();

    ASSERT_EQ(run().outcome, update::JobOutcome::Completed) << intact;
    expectWholeAndNothingLeft();
    EXPECT_EQ(starts, intact ? std::vector<long>{} : std::vector<long>{-1});
  }
}

}  // namespace
}  // namespace testing_support
