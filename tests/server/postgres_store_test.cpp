// What only a shared PostgreSQL store has to show: several instances (here
// several stores on one database) counting the same limits and starting
// the same schema, and a database that goes away and comes back.

#include <gtest/gtest.h>
#include <httplib.h>

#include <array>
#include <fstream>
#include <limits>
#include <thread>
#include <vector>

#include "server/session_store.h"
#include "server/store_check.h"
#include "server/store_outage.h"
#include "server/update_server.h"
#include "store_backends.h"

namespace server {
namespace {

using namespace std::chrono_literals;

class PostgresInstances : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = backend.unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
  std::shared_ptr<Store> instance() {
    std::string error;
    std::shared_ptr<Store> store = backend.open(error);
    EXPECT_TRUE(store) << error;
    return store;
  }
  // Ends the connections of the stores opened with `name`, as a restart
  // of the database does.
  void cutConnections(const std::string& name) {
    backend.query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = '" + name + "'");
  }

  server_test::PostgresBackend backend;
};

TEST_F(PostgresInstances, StartingTogetherEachBringsTheSchemaUpOnce) {
  std::vector<std::thread> threads;
  std::vector<std::string> errors(4);
  for (size_t i = 0; i < errors.size(); ++i) {
    threads.emplace_back([&, i] {
      if (!backend.open(errors[i])) errors[i] = "failed: " + errors[i];
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& error : errors) EXPECT_EQ(error.rfind("failed", 0), std::string::npos) << error;
  EXPECT_EQ(backend.query("SELECT version FROM schema_version"), std::to_string(PostgresStore::schemaVersion()));
  EXPECT_EQ(backend.query("SELECT count(*) FROM schema_version"), "1");
}

TEST_F(PostgresInstances, TheConfigurationCheckReadsTheSchemaWithoutChangingIt) {
  std::string description;
  std::string error;
  ASSERT_TRUE(checkStore(backend.uri(), description, error)) << error;
  EXPECT_NE(description.find("(empty: the schema is made at start)"), std::string::npos) << description;
  EXPECT_EQ(description.find("postgresql://"), std::string::npos) << "the URI may hold a password: " << description;
  EXPECT_EQ(backend.query("SELECT count(*) FROM pg_tables WHERE tablename = 'schema_version' AND schemaname = '" +
                          backend.schema() + "'"),
            "0");

  ASSERT_TRUE(instance());
  ASSERT_TRUE(checkStore(backend.uri(), description, error)) << error;
  EXPECT_NE(description.find("(schema " + std::to_string(PostgresStore::schemaVersion()) + ")"), std::string::npos)
      << description;
  backend.query(backend.setVersion(PostgresStore::schemaVersion() + 1));
  EXPECT_FALSE(checkStore(backend.uri(), description, error));
  EXPECT_NE(error.find("newer"), std::string::npos) << error;
}

TEST_F(PostgresInstances, ShareTheRegistrationLimitAndSingleUseLinks) {
  const std::array stores{instance(), instance()};
  ASSERT_TRUE(stores[0] && stores[1]);
  std::string error;
  std::vector<std::string> problems;
  ASSERT_TRUE(stores[0]->importAccounts(Accounts::parse("U 2001:pw\n", problems), error)) << error;
  // Twelve attempts at once, six at each instance: five are taken.
  std::atomic<int> stored{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 12; ++i) {
    threads.emplace_back([&, i] {
      bool mailed = false;
      const std::string token = "t" + std::to_string(i);
      const RegistrationRequest request{"2001", "email=a", "a@x", tokenDigest(token), "m.eml", "link " + token};
      if (stores[i % 2]->registerDevice(request, 5, mailed) == RegistrationResult::Stored) ++stored;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(stored.load(), 5);

  // The one open link confirms once, whichever instance is asked twice.
  std::string open;
  for (int i = 0; i < 12; ++i) {
    if (stores[0]->linkOpen(tokenDigest("t" + std::to_string(i)))) open = "t" + std::to_string(i);
  }
  ASSERT_FALSE(open.empty());
  std::atomic<int> confirmed{0};
  threads.clear();
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      if (stores[i % 2]->confirm(tokenDigest(open))) ++confirmed;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(confirmed.load(), 1);
  EXPECT_EQ(stores[1]->login("2001", "pw", 10), Verdict::List);
}

TEST_F(PostgresInstances, LoginsAtOnceOnTwoInstancesAllStartAndGoOnAtTheOther) {
  const std::array stores{instance(), instance()};
  ASSERT_TRUE(stores[0] && stores[1]);
  std::vector<std::unique_ptr<SessionStore>> sessions;
  // Room for every login: none is ended for another before its use.
  for (const auto& store : stores) sessions.push_back(std::make_unique<SessionStore>(store, 1h, 1000));
  // Lists that change under the logins: a list one instance just kept
  // while another ends the last login naming it.
  std::vector<std::shared_ptr<const CatalogSnapshot>> lists;
  for (size_t n = 1; n <= 3; ++n) lists.push_back(std::make_shared<const CatalogSnapshot>(n));
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        // One login in flight a serial, so no limit ends one before its use.
        const auto id = sessions[t % 2]->create(std::to_string(t * 10 + i % 3), lists[(t + i) % 3]);
        if (!id || !sessions[(t + 1) % 2]->use(*id, nullptr)) ++failed;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 0);
  // Each serial's limit of 4 held though its logins came from both.
  EXPECT_EQ(stores[0]->liveSessions(0, std::numeric_limits<int64_t>::max()), 6u * 3u * 4u);
}

TEST_F(PostgresInstances, ADatabaseThatWentAwayFailsCallsAndIsReachedAgain) {
  // A role of the test's own, whose logins can be refused without
  // disturbing the other tests on the cluster; its connections are named
  // after the schema with "_" after it.
  const std::string role = "meridax_" + backend.schema();
  const std::string name = backend.schema() + "_";
  backend.query("CREATE ROLE " + role + " LOGIN; GRANT ALL ON SCHEMA " + backend.schema() + " TO " + role);
  std::string error;
  auto store = PostgresStore::open(backend.uri() + "_&user=" + role, 4, error);
  ASSERT_TRUE(store) << error;
  std::vector<std::string> problems;
  ASSERT_TRUE(store->importAccounts(Accounts::parse("1001:pw\n", problems), error)) << error;
  takeStoreOutage();

  // A restart while idle: the next call is served on a new connection.
  cutConnections(name);
  EXPECT_EQ(store->login("1001", "pw", 10), Verdict::List);
  EXPECT_FALSE(takeStoreOutage());

  // Down: calls fail and say so, rather than answer "no such account".
  backend.query("ALTER ROLE " + role + " NOLOGIN");
  cutConnections(name);
  EXPECT_EQ(store->login("1001", "pw", 10), std::nullopt);
  EXPECT_TRUE(takeStoreOutage());
  EXPECT_FALSE(store->healthy());
  EXPECT_TRUE(takeStoreOutage());

  // The server answers such a request 503, not 403.
  server_test::ScratchDir scratch;
  std::ofstream(scratch.root() / "a.bin") << "bytes";
  ServerSettings settings;
  settings.catalog = scratch.root();
  settings.store = std::shared_ptr<Store>(std::move(store));
  UpdateServer server(std::move(settings));
  ASSERT_FALSE(server.catalog().scan()->empty());
  ASSERT_TRUE(server.start("127.0.0.1", 0));
  httplib::Client client("127.0.0.1", server.port());
  auto reply = client.Post("/script/update.php", "serial=1001&pwd=pw", "application/x-www-form-urlencoded");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 503);
  // A fetch whose login cannot be looked up is not told it has none.
  reply = client.Post("/script/get.php", {{"Cookie", "MERIDAX_SESSION=0123456789abcdef0123456789abcdef"}}, "f=0",
                      "application/x-www-form-urlencoded");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 503);

  // Back up: the same store serves again.
  backend.query("ALTER ROLE " + role + " LOGIN");
  reply = client.Post("/script/update.php", "serial=1001&pwd=pw", "application/x-www-form-urlencoded");
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->status, 503);
  EXPECT_NE(reply->status, 403);
  server.stop();
  backend.query("DROP OWNED BY " + role + "; DROP ROLE " + role);
}

}  // namespace
}  // namespace server
