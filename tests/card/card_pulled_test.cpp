// The card pulled at fixed moments of an update, each held by the server
// until the card is gone: before the first file arrives, in the middle of a
// file, and after the last file is in place but before pass.ini and ver.dat
// are written. The card's FUSE driver is killed, the image checked with
// fsck.exfat -y and mounted again. Every file then holds its old or its new
// bytes whole, pass.ini and ver.dat are the old ones, the pulled run never
// said "Update complete", and the next run clears what the pulled one left
// and completes.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/card/exfat_run.h"
#include "tests/support/catalog_server.h"
#include "tests/support/download_temporary.h"
#include "tests/support/file_lists.h"
#include "text/string_ids.h"
#include "update/update_job.h"

namespace {

namespace fs = std::filesystem;
using platform::MessageKind;
using testing_support::makeEntry;
using testing_support::Reply;
using testing_support::ShownMessage;

struct Moment {
  const char* name;
  std::string heldRequest;  // the get.php request whose reply stalls
  size_t bytesBeforeStall;  // of the file's contents, sent before the stall
  // The files before the held one are in place when the card is pulled:
  // with fetches on their way at once, the held one's bytes may arrive
  // before their turn comes.
  size_t placedBefore;
  std::vector<std::pair<MessageKind, strings::StringId>> said;
};
void PrintTo(const Moment& moment, std::ostream* out) { *out << moment.name; }

// Long enough that the temporary holds written blocks when the reply stalls.
const std::string kOldMap(1u << 20, 'o');
const std::string kNewMap = std::string(1u << 20, 'n') + "longer";

struct Catalog {
  std::vector<net::FileEntry> entries;
  std::vector<std::string> contents;
};

// The old catalog as the card holds it before the pulled run, and the new
// one: each old file replaced (one judged by its ver.dat record), one added.
Catalog catalog(bool newer) {
  Catalog c;
  c.contents = {newer ? "a newer first file" : "the first file", newer ? kNewMap : kOldMap,
                newer ? "program 2" : "program 1"};
  c.entries = {makeEntry("a.bin", c.contents[0]), makeEntry("maps\\big.map", c.contents[1]),
               makeEntry("sys\\app.bin", c.contents[2], 1, newer ? "rev-2" : "rev-1")};
  if (newer) {
    c.contents.push_back("added by the update");
    c.entries.push_back(makeEntry("new\\file.txt", c.contents.back()));
  }
  return c;
}

std::string cardName(const net::FileEntry& entry) {
  std::string name(entry.nameBytes());
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// Polls for at most 30 seconds.
bool waitUntil(const std::function<bool()>& reached) {
  for (int i = 0; i < 3000; ++i) {
    if (reached()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return reached();
}

class CardPulled : public card_tests::ExfatRun, public ::testing::WithParamInterface<Moment> {
 protected:
  bool requestArrived(const std::string& body) const {
    for (const auto& request : server->requests()) {
      if (request.path == "/script/get.php" && request.body == body) return true;
    }
    return false;
  }
};

TEST_P(CardPulled, LeavesOldOrNewFilesWholeAndTheNextRunCompletes) {
  const Moment& moment = GetParam();
  const Catalog older = catalog(false);
  const Catalog newer = catalog(true);
  serve(older.entries, older.contents);
  ASSERT_EQ(run().outcome, update::JobOutcome::Completed);
  const std::string olderVerDat = testing_support::buildVerDat(older.entries);
  ASSERT_EQ(card.read("ver.dat"), olderVerDat);

  serve(newer.entries, newer.contents);
  const std::string stalledBody =
      moment.bytesBeforeStall == 0 ? "" : "BF" + newer.contents[1].substr(0, moment.bytesBeforeStall);
  server->on("/script/get.php", [files = testing_support::filesByIndex(newer.contents), &moment,
                                 stalledBody](const testing_support::RecordedRequest& request) {
    return request.body == moment.heldRequest ? Reply::stalled(stalledBody) : files(request);
  });
  std::future<update::JobResult> pulledRun = std::async(std::launch::async, [this] { return run(); });
  const auto placed = [&] {
    for (size_t i = 0; i < moment.placedBefore; ++i) {
      if (!card.exists(cardName(newer.entries[i])) || card.read(cardName(newer.entries[i])) != newer.contents[i]) {
        return false;
      }
    }
    return true;
  };
  const bool reached = waitUntil([&] {
    return requestArrived(moment.heldRequest) &&
           (moment.bytesBeforeStall == 0 || testing_support::downloadTemporaryHoldsBytes(card.root() / "maps")) &&
           placed();
  });
  const bool pulled = reached && card.pull();
  server->releaseStalls();
  ASSERT_TRUE(reached) << "the run never got to the moment";
  ASSERT_TRUE(pulled) << "no FUSE driver to kill";
  ASSERT_EQ(pulledRun.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_NE(pulledRun.get().outcome, update::JobOutcome::Completed);
  std::vector<ShownMessage> said;
  for (const auto& [kind, id] : moment.said) said.emplace_back(kind, id);
  EXPECT_EQ(person.messages, said);

  card.release();
  ASSERT_TRUE(card.remount(true));
  for (size_t i = 0; i < newer.entries.size(); ++i) {
    const std::string name = cardName(newer.entries[i]);
    SCOPED_TRACE(name);
    if (!card.exists(name)) {
      EXPECT_GE(i, older.entries.size()) << "an old file vanished";
      continue;
    }
    const std::string bytes = card.read(name);
    EXPECT_TRUE(bytes == newer.contents[i] || (i < older.contents.size() && bytes == older.contents[i]))
        << "neither version whole, " << bytes.size() << " bytes";
  }
  EXPECT_EQ(card.read("pass.ini"), kPassIni);
  EXPECT_EQ(card.read("ver.dat"), olderVerDat);

  serve(newer.entries, newer.contents);
  EXPECT_EQ(run().outcome, update::JobOutcome::Completed);
  EXPECT_EQ(person.messages, card_tests::kComplete);
  for (size_t i = 0; i < newer.entries.size(); ++i) {
    EXPECT_EQ(card.read(cardName(newer.entries[i])), newer.contents[i]) << cardName(newer.entries[i]);
  }
  EXPECT_EQ(card.read("ver.dat"), testing_support::buildVerDat(newer.entries));
  // Nothing else on the card: no temporary of the pulled run is left.
  EXPECT_EQ(namesBelow("."), (std::vector<std::string>{"a.bin", "maps", "maps/big.map", "new", "new/file.txt",
                                                       "pass.ini", "sys", "sys/app.bin", "ver.dat"}));
}

INSTANTIATE_TEST_SUITE_P(
    Moments, CardPulled,
    ::testing::Values(
        Moment{"BeforeTheFirstFile",
               "f=0",
               0,
               0,
               {{MessageKind::Plain, strings::kDownloadIncomplete1}, {MessageKind::Warning, strings::kUpdateFailed}}},
        Moment{"MidFile",
               "f=1",
               600u << 10,
               1,
               {{MessageKind::Plain, strings::kDownloadIncomplete1}, {MessageKind::Warning, strings::kUpdateFailed}}},
        Moment{"AfterTheLastFileBeforeVerDat", "f=-1", 0, 0, {{MessageKind::Warning, strings::kUpdateFailed}}}),
    [](const ::testing::TestParamInfo<Moment>& info) { return std::string(info.param.name); });

}  // namespace
