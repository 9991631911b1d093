// Sessions: ids, idle expiry, the bound on their number, per-session values.

#include "server/session_store.h"

#include <gtest/gtest.h>

#include <set>

namespace server {
namespace {

using namespace std::chrono_literals;

// Time that moves only when the test says so.
struct ManualClock {
  std::chrono::steady_clock::time_point now{};
  SessionStore::Clock clock() {
    return [this] { return now; };
  }
};

std::shared_ptr<const CatalogSnapshot> listOf(size_t count) { return std::make_shared<const CatalogSnapshot>(count); }

TEST(ServerSessions, IdsAreRandomHexAndDistinct) {
  SessionStore store(60s, 100);
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    const auto id = store.create("1001", listOf(1));
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 32u);
    EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos) << *id;
    ids.insert(*id);
  }
  EXPECT_EQ(ids.size(), 50u);
}

TEST(ServerSessions, HoldSerialListAndValuesUntilEnded) {
  SessionStore store(60s, 10);
  const auto id = store.create("1001", listOf(3));
  ASSERT_TRUE(id);
  ASSERT_TRUE(store.use(*id, [](Session& s) { s.values["log.dir"] = "2013/system"; }));

  std::string serial, dir;
  size_t files = 0;
  ASSERT_TRUE(store.use(*id, [&](Session& s) {
    serial = s.serial;
    dir = s.values["log.dir"];
    files = s.files->size();
  }));
  EXPECT_EQ(serial, "1001");
  EXPECT_EQ(dir, "2013/system");
  EXPECT_EQ(files, 3u);

  EXPECT_TRUE(store.end(*id));
  EXPECT_FALSE(store.end(*id));
  EXPECT_FALSE(store.use(*id, nullptr));
  EXPECT_FALSE(store.use("", nullptr));
}

TEST(ServerSessions, ExpireAfterIdleTimeCountedFromLastUse) {
  ManualClock time;
  SessionStore store(100s, 10, time.clock());
  const auto busy = store.create("busy", listOf(1));
  const auto idle = store.create("idle", listOf(1));
  ASSERT_TRUE(busy && idle);

  time.now += 60s;
  EXPECT_TRUE(store.use(*busy, nullptr));
  time.now += 39s;  // 99 s after the start
  EXPECT_EQ(store.size(), 2u);
  time.now += 1s;  // idle reaches its limit, busy was used 40 s ago
  EXPECT_FALSE(store.use(*idle, nullptr));
  EXPECT_TRUE(store.use(*busy, nullptr));
  time.now += 100s;
  EXPECT_EQ(store.size(), 0u);
  EXPECT_FALSE(store.use(*busy, nullptr));
}

TEST(ServerSessions, FullStoreDropsTheLeastRecentlyUsed) {
  ManualClock time;
  SessionStore store(1h, 2, time.clock());
  const auto a = store.create("a", listOf(1));
  time.now += 1s;
  const auto b = store.create("b", listOf(1));
  time.now += 1s;
  ASSERT_TRUE(store.use(*a, nullptr));  // now b is the oldest
  time.now += 1s;
  const auto c = store.create("c", listOf(1));
  EXPECT_EQ(store.size(), 2u);
  EXPECT_TRUE(store.use(*a, nullptr));
  EXPECT_FALSE(store.use(*b, nullptr));
  EXPECT_TRUE(store.use(*c, nullptr));
}

TEST(ServerSessions, ANewLoginBeyondTheSerialsLimitEndsItsOldestSession) {
  ManualClock time;
  SessionStore store(1h, 100, time.clock(), 2);
  std::vector<std::optional<std::string>> ids;
  for (int i = 0; i < 5; ++i) {
    ids.push_back(store.create("1001", listOf(1)));
    time.now += 1s;
  }
  const auto other = store.create("1002", listOf(1));
  EXPECT_EQ(store.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(store.use(*ids[i], nullptr)) << i;
  EXPECT_TRUE(store.use(*ids[3], nullptr));
  EXPECT_TRUE(store.use(*ids[4], nullptr));
  EXPECT_TRUE(store.use(*other, nullptr));
}

TEST(ServerSessions, SessionWithoutListHasAnEmptyOne) {
  SessionStore store(60s, 10);
  const auto id = store.create("2001", nullptr);
  ASSERT_TRUE(id);
  size_t files = 99;
  ASSERT_TRUE(store.use(*id, [&](Session& s) { files = s.files->size(); }));
  EXPECT_EQ(files, 0u);
}

}  // namespace
}  // namespace server
