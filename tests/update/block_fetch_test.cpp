// A changed large file costs the link the blocks that changed: the run asks
// for its block map, copies what the old copy holds and fetches the rest
// with ranges; without a map, ranges or enough of the old copy, the file is
// fetched whole as before.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "net/block_map.h"
#include "platform/utf.h"
#include "tests/support/block_map_of.h"
#include "tests/update/job_fixture.h"
#include "text/byte_figures.h"

namespace testing_support {
namespace {

// Bytes with no block repeated anywhere in them, as a map's are.
std::string mapBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// A "Range: bytes=FIRST-LAST" the client sent, as {first, last}.
std::optional<std::pair<size_t, size_t>> closedRange(const RecordedRequest& request) {
  const std::string range = request.header("Range");
  const size_t dash = range.find('-');
  if (!range.starts_with("bytes=") || dash == std::string::npos || dash + 1 == range.size()) return std::nullopt;
  return std::pair{std::stoul(range.substr(6, dash - 6)), std::stoul(range.substr(dash + 1))};
}

struct Server {
  const char* what;
  bool maps;
  bool ranges;
};

struct OldCopy {
  const char* what;
  // The old copy, from the new file's bytes.
  std::string (*from)(const std::string& newer);
  bool reused;       // enough of it for the blocks to be worth it
  bool needsRanges;  // some blocks are not in it
};

class BlockFetchTest : public JobTest {
 protected:
  BlockFetchTest() { connections = 1; }

  void serve(const Server& kind) {
    const net::Digest digest = md5(newer);
    // A server with maps says so with its list.
    server.reply(
        "/script/update.php",
        Reply{200, buildFileList({makeEntry("maps\\alps.map", newer)}),
              kind.maps ? std::vector<std::pair<std::string, std::string>>{{std::string(net::kBlockMapsHeader), "1"}}
                        : std::vector<std::pair<std::string, std::string>>{}});
    server.on("/script/map.php", [this, kind, digest](const RecordedRequest&) {
      if (!kind.maps) return Reply{404, "not found"};
      net::BlockMap map = blockMapOf(newer, net::blockSizeFor(newer.size()));
      map.fileDigest = digest;
      return Reply{200, net::encodeBlockMap(map)};
    });
    server.on("/script/get.php", [this, kind](const RecordedRequest& request) {
      if (request.body == "f=-1") return Reply{200, "BYE"};
      const auto range = closedRange(request);
      Reply reply{200, "BF" + newer};
      if (kind.ranges && range) reply = Reply{206, "BF" + newer.substr(range->first, range->second - range->first + 1)};
      sent += reply.body.size() - 2;
      return reply;
    });
  }

  const std::string newer = mapBytes(2u << 20, 7);
  size_t sent = 0;  // file bytes the fetches carried
};

class BlockFetch : public BlockFetchTest, public ::testing::WithParamInterface<std::tuple<Server, OldCopy>> {};

std::string oneBlockChanged(const std::string& newer) {
  std::string old = newer;
  old[100000] ^= 0x55;
  return old;
}
std::string bytesInsertedAhead(const std::string& newer) { return "a few bytes ahead" + newer; }
std::string anotherFile(const std::string& newer) {
  std::string other = newer;
  for (size_t i = 0; i < other.size(); ++i) other[i] = static_cast<char>(other[i] ^ (i * 7 + 1));
  return other;
}

TEST_P(BlockFetch, FetchesOnlyWhatTheOldCopyLacks) {
  const auto& [kind, old] = GetParam();
  card.write("maps/alps.map", old.from(newer));
  serve(kind);

  ASSERT_EQ(run().outcome, update::JobOutcome::Completed);
  EXPECT_EQ(card.read("maps/alps.map"), newer);
  std::vector<std::string> paths;
  for (const RecordedRequest& request : server.requests()) paths.push_back(request.path);
  const bool byBlocks = kind.maps && old.reused && (kind.ranges || !old.needsRanges);
  if (byBlocks) {
    // A block or two, not the file; and a line that says so.
    EXPECT_LE(sent, 2 * net::blockSizeFor(newer.size()));
    EXPECT_NE(window.lastStatus().find(u" OK\r\n(" + platform::utf8ToUtf16(strings::byteFigure(sent)) + u" fetched)"),
              std::u16string::npos)
        << platform::utf16ToUtf8(window.lastStatus());
  } else {
    EXPECT_GE(sent, newer.size());
  }
  if (kind.maps) {
    EXPECT_EQ(paths[1], "/script/map.php");
  } else {
    // A server that says nothing of maps sees the exchange it always saw.
    EXPECT_EQ(trace(), (std::vector<std::string>{"POST /script/update.php " + server.requests()[0].body,
                                                 "POST /script/get.php f=0", "POST /script/get.php f=-1"}));
    for (const RecordedRequest& request : server.requests()) EXPECT_EQ(request.header("Range"), "");
  }
  EXPECT_EQ(server.requests().back().body, "f=-1");
}

// Ranges far apart are fetched on the run's connections at once: the
// server holds each ranged reply until three are on their way.
TEST_F(BlockFetchTest, RangesFarApartAreFetchedAtOnce) {
  connections = 4;
  std::string old = newer;
  for (size_t spot = 1; spot <= 5; ++spot) old[spot * (300 << 10)] ^= 0x55;
  card.write("maps/alps.map", old);
  serve(Server{"MapsAndRanges", true, true});
  std::mutex mutex;
  std::condition_variable changed;
  int ranged = 0;
  bool together = false;
  server.on("/script/get.php", [&](const RecordedRequest& request) {
    if (request.body == "f=-1") return Reply{200, "BYE"};
    const auto range = closedRange(request);
    if (!range) return Reply{200, "BF" + newer};
    std::unique_lock lock(mutex);
    ++ranged;
    changed.notify_all();
    if (changed.wait_for(lock, std::chrono::seconds(10), [&] { return ranged >= 3; })) together = true;
    return Reply{206, "BF" + newer.substr(range->first, range->second - range->first + 1)};
  });

  ASSERT_EQ(run().outcome, update::JobOutcome::Completed);
  EXPECT_EQ(card.read("maps/alps.map"), newer);
  EXPECT_EQ(ranged, 5);
  EXPECT_TRUE(together) << "the ranges went one after the other";
}

// A dry run asks for the map and scans the old copy as a run would, and
// says what the file would cost; it fetches and writes nothing.
TEST_F(BlockFetchTest, ADryRunSaysWhatTheBlocksWouldFetch) {
  card.write("maps/alps.map", oneBlockChanged(newer));
  serve(Server{"MapsAndRanges", true, true});
  update::DryRunPlan plan;
  update::JobServices services{person, server.baseUrl16(), nullptr, nullptr};
  services.dryRun = [&plan](const update::DryRunPlan& told) { plan = told; };

  ASSERT_EQ(update::runUpdateJob(record, services).outcome, update::JobOutcome::Completed);
  ASSERT_EQ(plan.files.size(), 1u);
  EXPECT_EQ(plan.files[0].size, newer.size());
  ASSERT_TRUE(plan.files[0].byBlocks);
  EXPECT_EQ(*plan.files[0].byBlocks, net::blockSizeFor(newer.size()));
  EXPECT_EQ(sent, 0u);
  EXPECT_EQ(card.read("maps/alps.map"), oneBlockChanged(newer));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BlockFetch,
    ::testing::Combine(::testing::Values(Server{"MapsAndRanges", true, true}, Server{"NoMaps", false, true},
                                         Server{"MapsWithoutRanges", true, false}),
                       ::testing::Values(OldCopy{"OneBlockChanged", &oneBlockChanged, true, true},
                                         OldCopy{"BytesInsertedAhead", &bytesInsertedAhead, true, false},
                                         OldCopy{"AnotherFile", &anotherFile, false, true})),
    [](const auto& info) { return std::string(std::get<0>(info.param).what) + "_" + std::get<1>(info.param).what; });

}  // namespace
}  // namespace testing_support
