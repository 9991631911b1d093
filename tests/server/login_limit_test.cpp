// Password guesses against the store: failed logins counted per serial on a
// clock the test moves, and the digest work a login costs whether or not
// its serial exists.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/sqlite_store.h"
#include "server_test_files.h"

namespace server {
namespace {

using namespace std::chrono_literals;

class LoginLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    m_store = SqliteStore::open(
        m_dir.root() / "state.db", error, [this] { return m_now; }, 2);
    ASSERT_TRUE(m_store) << error;
    std::vector<std::string> problems;
    ASSERT_TRUE(m_store->importAccounts(Accounts::parse("1001:pw\n1002:pw\nI 3001:pw\n", problems), error)) << error;
  }

  std::optional<Verdict> login(const std::string& serial, const std::string& password) {
    return m_store->login(serial, password, 3);
  }

  // The rows of failed logins, read past the store; -1 when unreadable.
  int failureRows() const {
    sqlite3* db = nullptr;
    sqlite3_stmt* count = nullptr;
    int rows = -1;
    if (sqlite3_open_v2((m_dir.root() / "state.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT count(*) FROM login_failures", -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW) {
      rows = sqlite3_column_int(count, 0);
    }
    sqlite3_finalize(count);
    sqlite3_close(db);
    return rows;
  }

  server_test::ScratchDir m_dir;
  std::chrono::system_clock::time_point m_now = std::chrono::system_clock::time_point(1'700'000'000s);
  std::unique_ptr<SqliteStore> m_store;
};

TEST_F(LoginLimit, FailuresOfASerialLockItOutUntilTheyAreTenMinutesOld) {
  struct Step {
    std::chrono::seconds later;  // since the step before
    const char* serial;
    const char* password;
    std::optional<Verdict> verdict;
  };
  const Step steps[] = {
      {0s, "1001", "guess1", std::nullopt},
      {0s, "1001", "pw", Verdict::List},  // under the limit; a good login is no failure
      {60s, "1001", "guess2", std::nullopt},
      {60s, "1001", "guess3", std::nullopt},  // the third failure: the limit
      {0s, "1001", "pw", std::nullopt},       // locked: the right password is refused too
      {0s, "1002", "pw", Verdict::List},      // another serial is not
      {479s, "1001", "pw", std::nullopt},     // the first failure is 599 s old
      {1s, "1001", "pw", Verdict::List},      // now 600 s: two failures left in the window
      {0s, "1001", "guess4", std::nullopt},   // and the good login did not clear them
      {0s, "1001", "pw", std::nullopt},
      {120s, "1001", "pw", Verdict::List},
  };
  int number = 0;
  for (const Step& step : steps) {
    m_now += step.later;
    EXPECT_EQ(login(step.serial, step.password), step.verdict) << "step " << number++;
  }
}

TEST_F(LoginLimit, EveryLoginCostsOneDigestAndOnlyKnownSerialsAreCounted) {
  const auto digests = [this](const std::string& serial, const std::string& password) {
    const size_t before = m_store->passwordDigests();
    login(serial, password);
    return m_store->passwordDigests() - before;
  };
  EXPECT_EQ(digests("1001", "pw"), 1u);
  EXPECT_EQ(digests("1001", "wrong"), 1u);
  EXPECT_EQ(digests("9999", "wrong"), 1u);  // unknown: as costly as a wrong password
  EXPECT_EQ(digests("3001", "pw"), 1u);
  for (int i = 0; i < 3; ++i) login("1002", "wrong");
  EXPECT_EQ(digests("1002", "pw"), 1u);  // locked out: as costly too
  EXPECT_EQ(login("1002", "pw"), std::nullopt);

  // Rows for the failures of known serials only (1001 once, 1002 three
  // times): guesses at made-up serials leave none behind.
  for (int i = 0; i < 50; ++i) login("guess-" + std::to_string(i), "x");
  EXPECT_EQ(failureRows(), 4);
}

TEST_F(LoginLimit, LoginsAtOnceAreNotFailuresAndGuessesAtOnceStopAtTheLimit) {
  const auto atOnce = [this](const std::string& password) {
    std::vector<std::optional<Verdict>> verdicts(16);
    std::vector<std::thread> threads;
    for (auto& verdict : verdicts) threads.emplace_back([&, this] { verdict = login("1001", password); });
    for (auto& thread : threads) thread.join();
    return verdicts;
  };
  for (const auto& verdict : atOnce("pw")) EXPECT_EQ(verdict, Verdict::List);
  for (const auto& verdict : atOnce("guess")) EXPECT_EQ(verdict, std::nullopt);
  EXPECT_EQ(login("1001", "pw"), std::nullopt);
  EXPECT_EQ(failureRows(), 3);
}

}  // namespace
}  // namespace server
