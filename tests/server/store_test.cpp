// The stores on their own, SQLite and PostgreSQL alike: the schema from
// nothing, from an older server and from a newer one, the accounts file read
// in (and again), the hourly limit on a clock the test moves, single-use
// links, and what never lands in the database.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "server/store_open.h"
#include "store_backends.h"

namespace server {
namespace {

using server_test::ScratchDir;
using server_test::StoreKind;

// Every test gets a database of its own, and each call of open() gives a store on that same one,
// so a test can close a store and look at what the next one finds. All of them take their time
// from `now`.
class StoreTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override {
    if (const std::string why = backend->unavailable(); !why.empty()) GTEST_SKIP() << why;
  }

  std::unique_ptr<Store> open() {
    std::string error;
    // The clock reads the member at each call, so moving `now` also moves the time of a store that
    // is already open.
    auto store = backend->open(error, [this] { return now; });
    EXPECT_TRUE(store) << error;
    return store;
  }

  // The parser's problems are dropped: a mistyped line in a test shows only later, as a login with
  // the wrong verdict.
  static Accounts accounts(std::string_view text) {
    std::vector<std::string> problems;
    return Accounts::parse(text, problems);
  }

  RegistrationRequest registration(const std::string& serial, const std::string& email, const std::string& token) {
    // The token appears as a digest in one field and in clear in the mail's text, which is the
    // only place the store gets it readable.
    return {serial, "email=" + email, email, tokenDigest(token), serial + ".eml", "link ?token=" + token};
  }

  ScratchDir scratch;
  std::unique_ptr<server_test::StoreBackend> backend = server_test::makeBackend(GetParam(), scratch);
  // A fixed time, the same in every run, so the hourly limit does not depend on when the test
  // runs.
  std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point(std::chrono::hours(500000));
};

INSTANTIATE_TEST_SUITE_P(Stores, StoreTest, ::testing::Values(StoreKind::Sqlite, StoreKind::Postgres),
                         server_test::storeKindName);

TEST_P(StoreTest, SchemaIsBuiltFromNothingKeptOnReopenAndANewerOneRefused) {
  {
    auto store = open();
    ASSERT_TRUE(store);
    std::string error;
    ASSERT_TRUE(store->importAccounts(accounts("1001:pw\n"), error)) << error;
  }
  // Asked of the database directly, so it is the version really written and not what the store
  // believes.
  EXPECT_EQ(backend->query(backend->versionQuery()), std::to_string(backend->builtVersion()));
  {
    auto again = open();  // nothing to migrate; the account is still there
    ASSERT_TRUE(again);
    EXPECT_EQ(again->login("1001", "pw", 10), Verdict::List);
  }
  // One above what this build knows, as a later server would leave it. The open must fail and say
  // why, not work on tables it does not know.
  backend->query(backend->setVersion(backend->builtVersion() + 1));
  std::string error;
  EXPECT_FALSE(backend->open(error));
  EXPECT_NE(error.find("newer"), std::string::npos) << error;
}

TEST(SqliteStoreFile, IsOwnerOnlyAndWriteAhead) {
  ScratchDir scratch;
  server_test::SqliteBackend backend(scratch.root() / "state.db");
  std::string error;
  // The store is a temporary and closes with this statement. WAL mode is recorded in the database
  // file, so the connection that query() opens sees it too.
  ASSERT_TRUE(backend.open(error)) << error;
  EXPECT_EQ(backend.query("PRAGMA journal_mode"), "wal");
  struct stat info {};
  ASSERT_EQ(::stat((scratch.root() / "state.db").c_str(), &info), 0);
  // The mask leaves the permission bits: read and write for the owner, nothing for group and
  // others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(StoreOpen, AConnectionUriIsPostgresqlAndAnythingElseASqliteFile) {
  ScratchDir scratch;
  std::string error;
  const auto file = openStore((scratch.root() / "state.db").string(), 4, error);
  // A failed open gives a null pointer, the cast of which is null too, so this covers both a
  // missing store and one of the wrong kind.
  EXPECT_TRUE(dynamic_cast<SqliteStore*>(file.get())) << error;
  // For libpq a host that begins with a slash is the folder of a Unix socket. There is none in it,
  // so the connection fails at once and the test needs no cluster.
  for (const std::string uri : {"postgresql:///none?host=", "postgres:///none?host="}) {
    const std::string location = uri + (scratch.root() / "no-socket-here").string();
    // Refused by libpq, not taken for a file name SQLite cannot open.
    EXPECT_FALSE(openStore(location, 4, error)) << location;
    EXPECT_NE(error.find("connect"), std::string::npos) << error;
  }
}

TEST_P(StoreTest, AStoreOfTheVersionBeforeSessionsGetsThemAndKeepsItsAccounts) {
  {
    auto store = open();
    ASSERT_TRUE(store);
    std::string error;
    ASSERT_TRUE(store->importAccounts(accounts("1001:pw\n"), error)) << error;
  }
  // What the server wrote before it kept sessions: the same database
  // without their tables (nor the later ones), at version 1.
  backend->query("DROP TABLE sessions; DROP TABLE listings; DROP TABLE login_failures; " + backend->setVersion(1));
  // query() reports an error only through its result, which the line above ignores. Without this
  // check a failed downgrade would leave nothing to migrate and the test would prove nothing.
  ASSERT_EQ(backend->query(backend->versionQuery()), "1");

  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(backend->query(backend->versionQuery()), std::to_string(backend->builtVersion()));
  EXPECT_EQ(store->login("1001", "pw", 10), Verdict::List);
  // A session refers to its list by the number returned here, so the list has to be stored first.
  const auto listing = store->keepListing("d1", "content");
  ASSERT_TRUE(listing);
  // These calls take their times as arguments, not from the test's clock: created at 1000 and
  // touched at 2000, the session has been idle for 1000 of the 60000 allowed.
  EXPECT_EQ(store->createSession("s1", {"1001", *listing, {{"k", "v"}}}, 1000, {60000, 10, 4}), SessionStart::Started);
  const auto session = store->touchSession("s1", 2000, 60000, 1000);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->listing, *listing);
  EXPECT_EQ(session->values.at("k"), "v");
}

TEST_P(StoreTest, AccountsFileIsReadInAndReadAgain) {
  auto store = open();
  std::string error;
  ASSERT_TRUE(store->importAccounts(accounts("# devices\n1001:s3cret pw\nU 2001:pw\nP 2002:pw\nI 3001:pw\n"), error));
  struct Case {
    const char* serial;
    const char* password;
    // Empty for a failed login, with the same answer for an unknown serial and a wrong password.
    std::optional<Verdict> verdict;
  };
  // The letter before a serial sets the verdict: none gives List, U Unregistered, P Unconfirmed
  // and I Refused. The password runs to the end of the line, spaces included, so "s3cret" alone is
  // wrong.
  const Case first[] = {
      {"1001", "s3cret pw", Verdict::List},
      {"1001", "s3cret", std::nullopt},
      {"2001", "pw", Verdict::Unregistered},
      {"2002", "pw", Verdict::Unconfirmed},
      {"3001", "pw", Verdict::Refused},
      {"9999", "pw", std::nullopt},
      {"'; DROP TABLE accounts; --", "pw", std::nullopt},
  };
  for (const auto& c : first) EXPECT_EQ(store->login(c.serial, c.password, 10), c.verdict) << c.serial;
  // The passwords are kept only as digests.
  EXPECT_FALSE(backend->keeps("s3cret pw"));

  // The operator changes a password, disables a device and removes one.
  ASSERT_TRUE(store->importAccounts(accounts("1001:new\nU 2001:pw\nI 2002:pw\n"), error));
  const Case second[] = {
      {"1001", "s3cret pw", std::nullopt}, {"1001", "new", Verdict::List}, {"2001", "pw", Verdict::Unregistered},
      {"2002", "pw", Verdict::Refused},    {"3001", "pw", std::nullopt},
  };
  for (const auto& c : second) EXPECT_EQ(store->login(c.serial, c.password, 10), c.verdict) << c.serial;
}

TEST_P(StoreTest, RegistrationsOfASerialAreLimitedPerHour) {
  auto store = open();
  std::string error;
  ASSERT_TRUE(store->importAccounts(accounts("U 2001:pw\nU 2002:pw\nI 3001:pw\n"), error));
  bool mailed = false;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(store->registerDevice(registration("2001", "a@x", "t" + std::to_string(i)), 3, mailed),
              RegistrationResult::Stored)
        << i;
    now += std::chrono::minutes(10);
  }
  // The three stored ones are 30, 20 and 10 minutes old here, so all of them still count.
  EXPECT_EQ(store->registerDevice(registration("2001", "a@x", "t3"), 3, mailed), RegistrationResult::TooMany);
  // The calls share one flag, so a refusal has to leave it false whatever the call before had set.
  // Nor may its link exist.
  EXPECT_FALSE(mailed);
  EXPECT_FALSE(store->linkOpen(tokenDigest("t3")));
  EXPECT_EQ(store->registerDevice(registration("2002", "b@x", "u"), 3, mailed), RegistrationResult::Stored);
  EXPECT_EQ(store->registerDevice(registration("3001", "c@x", "v"), 3, mailed), RegistrationResult::NotRegistrable);
  EXPECT_EQ(store->registerDevice(registration("9999", "c@x", "w"), 3, mailed), RegistrationResult::NotRegistrable);
  // The first of the three is an hour old 31 minutes on.
  now += std::chrono::minutes(31);
  // At 61 minutes those of minutes 10 and 20 remain, which leaves room for one. The refused
  // attempt of minute 30 does not count, or this one would be the fourth.
  EXPECT_EQ(store->registerDevice(registration("2001", "a@x", "t4"), 3, mailed), RegistrationResult::Stored);
  EXPECT_EQ(store->registerDevice(registration("2001", "a@x", "t5"), 3, mailed), RegistrationResult::TooMany);
}

TEST_P(StoreTest, ALinkConfirmsOnceAndNeitherItNorItsMailStayInTheFile) {
  auto store = open();
  std::string error;
  ASSERT_TRUE(store->importAccounts(accounts("U 2001:pw\n"), error));
  bool mailed = false;
  const std::string token = "0123456789abcdef0123456789abcdef";
  ASSERT_EQ(store->registerDevice(registration("2001", "a@x", token), 5, mailed), RegistrationResult::Stored);
  EXPECT_TRUE(mailed);
  EXPECT_EQ(store->login("2001", "pw", 10), Verdict::Unconfirmed);
  const auto queued = store->queuedMails();
  ASSERT_EQ(queued.size(), 1u);
  // Until it is sent the mail has to be kept whole, token included.
  EXPECT_EQ(queued[0].text, "link ?token=" + token);
  ASSERT_TRUE(store->markMailSent(queued[0].id));
  EXPECT_FALSE(store->markMailSent(queued[0].id));
  EXPECT_TRUE(store->queuedMails().empty());
  // The store is still open. On SQLite keeps() searches the raw bytes of the file and its
  // write-ahead log, so a deleted text that lingers there would be found as well.
  EXPECT_FALSE(backend->keeps(token));

  EXPECT_TRUE(store->linkOpen(tokenDigest(token)));
  // Confirming returns the link's serial and uses the link up, so the second attempt finds
  // nothing.
  EXPECT_EQ(store->confirm(tokenDigest(token)), "2001");
  EXPECT_EQ(store->confirm(tokenDigest(token)), std::nullopt);
  EXPECT_FALSE(store->linkOpen(tokenDigest(token)));
  EXPECT_EQ(store->login("2001", "pw", 10), Verdict::List);
  // The operator's file, read again, does not undo the registration.
  ASSERT_TRUE(store->importAccounts(accounts("U 2001:pw\n"), error));
  EXPECT_EQ(store->login("2001", "pw", 10), Verdict::List);
}

TEST_P(StoreTest, AnOlderServersRegistrationsFileIsTakenOnce) {
  auto store = open();
  std::string error;
  ASSERT_TRUE(store->importAccounts(accounts("U 2001:pw\nU 2002:pw\n"), error));
  std::vector<std::string> problems;
  const std::string token = "00112233445566778899aabbccddeeff";
  // A dash in place of the token marks a registration with no link pending, so 2001 can log in at
  // once, while 2002 waits for its link. The bad third line is reported, but the call succeeds and
  // the other two are taken.
  ASSERT_TRUE(store->importRegistrations("2001 - name=6100&email=6100\n2002 " + token + " name=6200&email=6200\nbad\n",
                                         problems));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].rfind("line 3:", 0), 0u) << problems[0];
  EXPECT_EQ(store->login("2001", "pw", 10), Verdict::List);
  EXPECT_EQ(store->login("2002", "pw", 10), Verdict::Unconfirmed);
  EXPECT_EQ(store->confirm(tokenDigest(token)), "2002");
  // Read again, it changes nothing the store holds.
  ASSERT_TRUE(store->importRegistrations("2002 " + token + " name=6300&email=6300\n", problems));
  // The second reading brings 6300 for the same serial and token; the details first stored stay,
  // and so does the confirmation.
  EXPECT_EQ(store->details("2002"), "name=6200&email=6200");
  EXPECT_EQ(store->login("2002", "pw", 10), Verdict::List);
}

TEST_P(StoreTest, AnyBytesADeviceSendsAreKeptAsSent) {
  auto store = open();
  std::string error;
  // 0xFF never occurs in UTF-8, so the serial cannot pass through anything that expects valid
  // text.
  const std::string serial("20\xff\x01", 4);
  ASSERT_TRUE(store->importAccounts(accounts("U " + serial + ":pw\n"), error)) << error;
  EXPECT_EQ(store->login(serial, "pw", 10), Verdict::Unregistered);
  // The same serial without its last byte is a different one.
  EXPECT_EQ(store->login(std::string("20\xff", 3), "pw", 10), std::nullopt);
  bool mailed = false;
  // 16 bytes with a NUL among them, and 0xC3 followed by "(", which is a broken UTF-8 sequence.
  // PostgreSQL's text type takes neither.
  const std::string odd("name=\0\xc3(&email=\xfe", 16);
  RegistrationRequest request = registration(serial, "a@x", "t");
  request.details = odd;
  request.email = std::string("\xfe\0", 2);
  ASSERT_EQ(store->registerDevice(request, 5, mailed), RegistrationResult::Stored);
  EXPECT_EQ(store->details(serial), odd);
  EXPECT_EQ(store->confirm(tokenDigest("t")), serial);
  EXPECT_EQ(store->login(serial, "pw", 10), Verdict::List);
}

}  // namespace
}  // namespace server
