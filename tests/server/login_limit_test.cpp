// Password guesses against the store, SQLite and PostgreSQL alike: failed
// logins counted per serial on a clock the test moves, and the digest work a
// login costs whether or not its serial exists.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/sqlite_store.h"
#include "store_backends.h"

namespace server {
namespace {

using namespace std::chrono_literals;

class LoginLimit : public ::testing::TestWithParam<server_test::StoreKind> {
 protected:
  void SetUp() override {
    if (const std::string why = m_backend->unavailable(); !why.empty()) GTEST_SKIP() << why;
    std::string error;
    m_store = m_backend->open(
        error, [this] { return m_now; }, 2);
    ASSERT_TRUE(m_store) << error;
    std::vector<std::string> problems;
    ASSERT_TRUE(m_store->importAccounts(Accounts::parse("1001:pw\n1002:pw\nI 3001:pw\n", problems), error)) << error;
  }

  std::optional<Verdict> login(const std::string& serial, const std::string& password) {
    return m_store->login(serial, password, 3);
  }

  // The rows of failed logins, read past the store.
  std::string failureRows() { return m_backend->query("SELECT count(*) FROM login_failures"); }

  server_test::ScratchDir m_dir;
  std::unique_ptr<server_test::StoreBackend> m_backend = server_test::makeBackend(GetParam(), m_dir);
  std::chrono::system_clock::time_point m_now = std::chrono::system_clock::time_point(1'700'000'000s);
  std::unique_ptr<Store> m_store;
};

INSTANTIATE_TEST_SUITE_P(Stores, LoginLimit,
                         ::testing::Values(server_test::StoreKind::Sqlite, server_test::StoreKind::Postgres),
                         server_test::storeKindName);

TEST_P(LoginLimit, FailuresOfASerialLockItOutUntilTheyAreTenMinutesOld) {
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

TEST_P(LoginLimit, EveryLoginCostsOneDigestAndOnlyKnownSerialsAreCounted) {
  // The SQLite store counts its digests for this test; the PostgreSQL store
  // computes them in the same shape of code.
  auto* counted = dynamic_cast<SqliteStore*>(m_store.get());
  const auto digests = [&](const std::string& serial, const std::string& password) -> std::optional<size_t> {
    const size_t before = counted ? counted->passwordDigests() : 0;
    login(serial, password);
    if (!counted) return std::nullopt;
    return counted->passwordDigests() - before;
  };
  const std::optional<size_t> one = counted ? std::optional<size_t>(1) : std::nullopt;
  EXPECT_EQ(digests("1001", "pw"), one);
  EXPECT_EQ(digests("1001", "wrong"), one);
  EXPECT_EQ(digests("9999", "wrong"), one);  // unknown: as costly as a wrong password
  EXPECT_EQ(digests("3001", "pw"), one);
  for (int i = 0; i < 3; ++i) login("1002", "wrong");
  EXPECT_EQ(digests("1002", "pw"), one);  // locked out: as costly too
  EXPECT_EQ(login("1002", "pw"), std::nullopt);

  // Rows for the failures of known serials only (1001 once, 1002 three
  // times): guesses at made-up serials leave none behind.
  for (int i = 0; i < 50; ++i) login("guess-" + std::to_string(i), "x");
  EXPECT_EQ(failureRows(), "4");
}

TEST_P(LoginLimit, LoginsAtOnceAreNotFailuresAndGuessesAtOnceStopAtTheLimit) {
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
  EXPECT_EQ(failureRows(), "3");
}

}  // namespace
}  // namespace server
