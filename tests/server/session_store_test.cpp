// Sessions: ids, idle expiry, the bound on their number, per-session values,
// and what the store keeps of them across a restart; on SQLite and on
// PostgreSQL.

#include "server/session_store.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "server/listing_codec.h"
#include "store_backends.h"

namespace server {
namespace {

using namespace std::chrono_literals;

// Time that moves only when the test says so.
struct ManualClock {
  // Starts at the clock's epoch, so the time in a test is just the sum of what it has added.
  std::chrono::system_clock::time_point now{};
  SessionStore::Clock clock() {
    // The function reads `now` through `this`, so the ManualClock must outlive the store and stay
    // where it is. The tests declare it before the store for that reason.
    return [this] { return now; };
  }
};

// The entries are all default-made, so two lists of one count are separate objects with equal
// content.
std::shared_ptr<const CatalogSnapshot> listOf(size_t count) { return std::make_shared<const CatalogSnapshot>(count); }

// Each test on a database of its own, of the kind of the parameter.
class ServerSessions : public ::testing::TestWithParam<server_test::StoreKind> {
 protected:
  // A skip in SetUp keeps the test body from running, so no test has to ask for the database
  // itself.
  void SetUp() override {
    if (const std::string why = backend->unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
  // The store on the test's database; a second call opens it again, as a
  // restarted server (or a second instance) does.
  std::shared_ptr<Store> databaseStore() {
    std::string error;
    std::shared_ptr<Store> store = backend->open(error);
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed open is recorded
    // here and the null store still goes to the caller.
    EXPECT_TRUE(store) << error;
    return store;
  }

  // Declared before `backend`, whose initialiser takes it; members are initialised in the order of
  // their declaration.
  server_test::ScratchDir scratch;
  std::unique_ptr<server_test::StoreBackend> backend = server_test::makeBackend(GetParam(), scratch);
};

INSTANTIATE_TEST_SUITE_P(Stores, ServerSessions,
                         ::testing::Values(server_test::StoreKind::Sqlite, server_test::StoreKind::Postgres),
                         server_test::storeKindName);

TEST_P(ServerSessions, IdsAreRandomHexAndDistinct) {
  SessionStore store(databaseStore(), 60s, 100);
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    const auto id = store.create("1001", listOf(1));
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 32u);
    // npos means that no character falls outside the set; a capital A to F would fail too.
    EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos) << *id;
    ids.insert(*id);
  }
  EXPECT_EQ(ids.size(), 50u);
}

TEST_P(ServerSessions, HoldSerialListAndValuesUntilEnded) {
  SessionStore store(databaseStore(), 60s, 10);
  const auto id = store.create("1001", listOf(3));
  ASSERT_TRUE(id);
  // The value is set in one use and read in the next, which shows that a callback's changes are
  // written back.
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
  // Only the call that really ended a session returns true. From then on its id is refused like an
  // unknown one, and so is the empty id. A null callback makes use() a plain touch.
  EXPECT_FALSE(store.end(*id));
  EXPECT_FALSE(store.use(*id, nullptr));
  EXPECT_FALSE(store.use("", nullptr));
}

TEST_P(ServerSessions, ExpireAfterIdleTimeCountedFromLastUse) {
  ManualClock time;
  SessionStore store(databaseStore(), 100s, 10, time.clock());
  const auto busy = store.create("busy", listOf(1));
  const auto idle = store.create("idle", listOf(1));
  ASSERT_TRUE(busy && idle);

  time.now += 60s;
  EXPECT_TRUE(store.use(*busy, nullptr));
  // Busy was last used at 60 s and idle at 0 s, so both are still inside the 100 s.
  time.now += 39s;  // 99 s after the start
  EXPECT_EQ(store.size(), 2u);
  // The limit itself counts as expired: at exactly 100 s idle is gone. Busy is used again here, so
  // its time runs to 200 s, the moment the next step reaches.
  time.now += 1s;  // idle reaches its limit, busy was used 40 s ago
  EXPECT_FALSE(store.use(*idle, nullptr));
  EXPECT_TRUE(store.use(*busy, nullptr));
  time.now += 100s;
  EXPECT_EQ(store.size(), 0u);
  EXPECT_FALSE(store.use(*busy, nullptr));
}

TEST_P(ServerSessions, FullStoreDropsTheLeastRecentlyUsed) {
  ManualClock time;
  SessionStore store(databaseStore(), 1h, 2, time.clock());
  const auto a = store.create("a", listOf(1));
  // The steps of one second give each session a last use of its own; with equal times it would be
  // open which one has to go. At 3 s, when c arrives, a was used at 2 s and b at 1 s, so b is
  // dropped.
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

TEST_P(ServerSessions, ANewLoginBeyondTheSerialsLimitEndsItsOldestSession) {
  ManualClock time;
  // The last argument allows two sessions per serial. The capacity of 100 is never reached, so it
  // is the serial's limit that ends sessions here: the logins at 2, 3 and 4 s end those of 0, 1
  // and 2 s.
  SessionStore store(databaseStore(), 1h, 100, time.clock(), 2);
  std::vector<std::optional<std::string>> ids;
  for (int i = 0; i < 5; ++i) {
    ids.push_back(store.create("1001", listOf(1)));
    time.now += 1s;
  }
  const auto other = store.create("1002", listOf(1));
  // Two of serial 1001 and one of 1002, whose login ends none of the other serial's.
  EXPECT_EQ(store.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(store.use(*ids[i], nullptr)) << i;
  EXPECT_TRUE(store.use(*ids[3], nullptr));
  EXPECT_TRUE(store.use(*ids[4], nullptr));
  EXPECT_TRUE(store.use(*other, nullptr));
}

TEST_P(ServerSessions, SessionWithoutListHasAnEmptyOne) {
  SessionStore store(databaseStore(), 60s, 10);
  const auto id = store.create("2001", nullptr);
  ASSERT_TRUE(id);
  // Starts at a value the list cannot have, so the 0 below must come from the callback.
  size_t files = 99;
  ASSERT_TRUE(store.use(*id, [&](Session& s) { files = s.files->size(); }));
  EXPECT_EQ(files, 0u);
}

// Two files with names and paths of their own, so a list read back can be
// told from another.
std::shared_ptr<const CatalogSnapshot> namedList(const std::string& first, const std::string& second) {
  CatalogSnapshot files(2);
  files[0].entry.setName(first);
  // The size is set on one entry and the digest on the other, so a field that is lost or lands on
  // the wrong entry in a round trip shows up.
  files[0].entry.size = 7;
  files[0].path = "/srv/catalog/" + first;
  files[1].entry.setName(second);
  files[1].entry.digest[15] = 0xAB;
  files[1].path = "/srv/catalog/" + second;
  return std::make_shared<const CatalogSnapshot>(std::move(files));
}

std::vector<std::string> pathsOf(const CatalogSnapshot& files) {
  std::vector<std::string> paths;
  for (const auto& file : files) paths.push_back(std::string(file.entry.nameBytes()) + " " + file.path.string());
  return paths;
}

TEST_P(ServerSessions, OutliveARestartOfTheirStoreWhichKeepsNoId) {
  ManualClock time;
  const auto list = namedList("sys\\app.bin", "readme.txt");
  // The length is given because the text holds a NUL; without it the string would end after
  // "2013:5". It serves as key and as value, so both are covered.
  const std::string odd("2013:5\0/x", 9);  // bytes the values' encoding must carry
  std::string id;
  {
    std::shared_ptr<Store> store = databaseStore();
    ASSERT_TRUE(store);
    // This store and the database under it close at the end of the block, so what is read later
    // can only come from the database. The clock stays outside and runs on.
    SessionStore sessions(store, 100s, 10, time.clock());
    id = sessions.create("1001", list).value_or("");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(sessions.use(id, [&](Session& s) { s.values[odd] = odd; }));
  }
  // Neither the id nor anything a cookie could be rebuilt from is kept.
  EXPECT_FALSE(backend->keeps(id));

  time.now += 99s;
  std::shared_ptr<Store> store = databaseStore();
  ASSERT_TRUE(store);
  SessionStore sessions(store, 100s, 10, time.clock());
  Session seen;
  // At 99 s the session has one second left. This use renews it, so the one at 198 s still
  // succeeds, and at 298 s, 100 s after that, it has expired.
  ASSERT_TRUE(sessions.use(id, [&](Session& s) { seen = s; }));
  EXPECT_EQ(seen.serial, "1001");
  EXPECT_EQ(pathsOf(*seen.files), pathsOf(*list));
  EXPECT_EQ(seen.files->at(0).entry.size, 7u);
  EXPECT_EQ(seen.files->at(1).entry.digest, list->at(1).entry.digest);
  EXPECT_EQ(seen.values, (std::map<std::string, std::string>{{odd, odd}}));
  // The idle time still counts from the last use before the restart.
  time.now += 99s;
  EXPECT_TRUE(sessions.use(id, nullptr));
  time.now += 100s;
  EXPECT_FALSE(sessions.use(id, nullptr));
}

TEST_P(ServerSessions, AListIsKeptOnceAndOnlyWhileASessionNamesIt) {
  auto store = databaseStore();
  SessionStore sessions(store, 1h, 10);
  // A weak pointer shows whether the list is still held in memory without holding it itself.
  std::weak_ptr<const CatalogSnapshot> watchOld;
  std::vector<std::string> oldIds;
  {
    auto old = namedList("a.bin", "b.bin");
    // `old` goes out of scope with the block, so afterwards only the session store can keep the
    // list alive.
    watchOld = old;
    for (int i = 0; i < 3; ++i) oldIds.push_back(sessions.create("100" + std::to_string(i), old).value_or(""));
  }
  // The catalog changed (a reload): new logins get the new list, the old
  // ones keep theirs.
  const auto current = namedList("a.bin", "c.bin");
  const auto fresh = sessions.create("2001", current);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(store->listingNumbers().size(), 2u);
  std::set<const CatalogSnapshot*> seen;
  for (const auto& id : oldIds) ASSERT_TRUE(sessions.use(id, [&](Session& s) { seen.insert(s.files.get()); }));
  EXPECT_EQ(seen.size(), 1u);
  // The sessions hand out the very object they were created with, not a copy decoded from the
  // database.
  EXPECT_EQ(seen.count(watchOld.lock().get()), 1u);

  for (const auto& id : oldIds) EXPECT_TRUE(sessions.end(id));
  // The old list must be gone by the end of this login. The checks below do not ask whether ending
  // its last session had already removed it.
  ASSERT_TRUE(sessions.create("2002", current));
  EXPECT_EQ(store->listingNumbers().size(), 1u);
  EXPECT_TRUE(watchOld.expired());
  size_t files = 0;
  EXPECT_TRUE(sessions.use(*fresh, [&](Session& s) { files = s.files->size(); }));
  EXPECT_EQ(files, 2u);
}

TEST_P(ServerSessions, ManyLoginsLeaveNoMoreRowsThanTheCapacity) {
  ManualClock time;
  auto store = databaseStore();
  SessionStore sessions(store, 30s, 5, time.clock(), 2);
  for (int i = 0; i < 200; ++i) {
    // Serials repeat every 7 logins, but the capacity of 5 drops a session 5 logins after its own.
    // So neither the limit of 2 per serial nor the 30 s of idle time is reached, and the capacity
    // alone keeps the rows down.
    ASSERT_TRUE(sessions.create(std::to_string(i % 7), listOf(1))) << i;
    time.now += 1s;
  }
  // The largest idle time there is, so that rows left behind after their expiry would be counted
  // as well.
  const auto allRows = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(store->liveSessions(0, allRows), 5u);
  // Each login brought a list object of its own; they are stored as one because their content is
  // equal.
  EXPECT_EQ(store->listingNumbers().size(), 1u);
}

TEST_P(ServerSessions, TwoChangesOfOneLoginAtOnceKeepBoth) {
  auto store = databaseStore();
  // Two session stores on one database stand for two requests, or two servers, that share no
  // memory.
  SessionStore first(store, 1h, 10);
  SessionStore second(store, 1h, 10);
  const auto id = first.create("1001", listOf(1));
  ASSERT_TRUE(id);
  // The second request's change lands while the first one is working on
  // the values it read.
  bool interfered = false;
  // The first store has already read the values when "b" is written, so writing back just its own
  // would lose "b". A callback given to use() must therefore be fit to run more than once, each
  // time on the values it is handed.
  ASSERT_TRUE(first.use(*id, [&](Session& s) {
    // Only the first run interferes; otherwise every new attempt would meet another change.
    if (!interfered) {
      interfered = true;
      ASSERT_TRUE(second.use(*id, [](Session& other) { other.values["b"] = "2"; }));
    }
    s.values["a"] = "1";
  }));
  std::map<std::string, std::string> values;
  ASSERT_TRUE(first.use(*id, [&](Session& s) { values = s.values; }));
  EXPECT_EQ(values, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
}

TEST(ServerListings, AReadBackIsRefusedWhenCutShortOrLong) {
  const std::string bytes = encodeListing(*namedList("a.bin", "b.bin"));
  ASSERT_TRUE(decodeListing(bytes));
  EXPECT_EQ(decodeListing(bytes)->size(), 2u);
  // `cut` is the number of bytes kept. Each such beginning must give nothing at all, not a shorter
  // list.
  for (size_t cut : {size_t{1}, size_t{10}, bytes.size() / 2, bytes.size() - 1}) {
    EXPECT_FALSE(decodeListing(bytes.substr(0, cut))) << cut;
  }
  // Appended as a character, because the literal "\0" would add nothing. One byte too many is
  // enough for a refusal.
  EXPECT_FALSE(decodeListing(bytes + '\0'));
}

}  // namespace
}  // namespace server
