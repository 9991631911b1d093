#pragma once
// The databases the store suites run on, each test on a fresh one: SQLite
// in a file of the test's scratch folder, and PostgreSQL in a schema of its
// own on the cluster that scripts/postgres_cluster.sh started for the suite
// (ctest's fixture; MERIDAX_TEST_POSTGRES names its note). Where there is no
// cluster, the PostgreSQL cases skip with the reason.

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "platform/hex.h"
#include "server/postgres_store.h"
#include "server/sqlite_store.h"
#include "server/text_lines.h"
#include "server_test_files.h"

namespace server_test {

enum class StoreKind { Sqlite, Postgres };

inline std::string storeKindName(const ::testing::TestParamInfo<StoreKind>& info) {
  return info.param == StoreKind::Sqlite ? "Sqlite" : "Postgres";
}

using StoreClock = std::function<std::chrono::system_clock::time_point()>;

// The cluster's URI, or why there is none.
struct PostgresCluster {
  std::string uri;
  std::string unavailable;
};

inline PostgresCluster postgresCluster() {
  const char* note = std::getenv("MERIDAX_TEST_POSTGRES");
  if (!note || !*note) {
    return {{},
            "MERIDAX_TEST_POSTGRES is not set: run through ctest, or start a cluster with "
            "scripts/postgres_cluster.sh start NOTE and set it to NOTE"};
  }
  std::ifstream in(note);
  std::string first;
  if (!std::getline(in, first)) return {{}, std::string("no cluster note at ") + note};
  if (first.rfind("postgresql://", 0) != 0) return {{}, "no PostgreSQL here: " + first};
  return {first, {}};
}

// The first value of the first row, as text; "<none>" or "<error: ...>".
inline std::string postgresValue(PGconn* db, const std::string& sql) {
  PGresult* result = PQexec(db, sql.c_str());
  std::string value;
  const ExecStatusType status = PQresultStatus(result);
  if (status == PGRES_TUPLES_OK && PQntuples(result) > 0) {
    value = PQgetisnull(result, 0, 0) ? "" : PQgetvalue(result, 0, 0);
  } else if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
    value = "<none>";
  } else {
    value = std::string("<error: ") + PQerrorMessage(db) + ">";
  }
  PQclear(result);
  return value;
}

class StoreBackend {
 public:
  virtual ~StoreBackend() = default;
  // Why the database cannot be had here; empty when it can.
  virtual std::string unavailable() const = 0;
  // The store on this test's database, the same one every time.
  virtual std::unique_ptr<server::Store> open(std::string& error, StoreClock now = &std::chrono::system_clock::now,
                                              int passwordRounds = 2) = 0;
  // The first value of `sql`'s first row, read past the store; "<none>" for
  // no row; runs statements too.
  virtual std::string query(const std::string& sql) = 0;
  virtual int builtVersion() const = 0;
  virtual std::string versionQuery() const = 0;
  virtual std::string setVersion(int version) const = 0;
  // Whether `text` is anywhere in what the database keeps, as it is or as
  // the hex the database shows of bytes.
  virtual bool keeps(const std::string& text) = 0;
};

class SqliteBackend : public StoreBackend {
 public:
  explicit SqliteBackend(std::filesystem::path file) : m_file(std::move(file)) {}
  std::string unavailable() const override { return {}; }
  std::unique_ptr<server::Store> open(std::string& error, StoreClock now = &std::chrono::system_clock::now,
                                      int passwordRounds = 2) override {
    return server::SqliteStore::open(m_file, error, std::move(now), passwordRounds);
  }
  std::string query(const std::string& sql) override {
    sqlite3* db = nullptr;
    std::string value = "<error>";
    if (sqlite3_open_v2(m_file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      const char* rest = sql.c_str();
      // Statements one after the other; the value is the last one's.
      while (rest && *rest && sqlite3_prepare_v2(db, rest, -1, &statement, &rest) == SQLITE_OK && statement) {
        value = "<none>";
        if (sqlite3_step(statement) == SQLITE_ROW) {
          const unsigned char* text = sqlite3_column_text(statement, 0);
          value = text ? reinterpret_cast<const char*>(text) : "";
        }
        sqlite3_finalize(statement);
        statement = nullptr;
      }
    }
    sqlite3_close(db);
    return value;
  }
  int builtVersion() const override { return server::SqliteStore::schemaVersion(); }
  std::string versionQuery() const override { return "PRAGMA user_version"; }
  std::string setVersion(int version) const override { return "PRAGMA user_version = " + std::to_string(version); }
  bool keeps(const std::string& text) override {
    const std::string bytes = server::readWholeFile(m_file.string()).value_or("") +
                              server::readWholeFile(m_file.string() + "-wal").value_or("");
    return bytes.find(text) != std::string::npos;
  }

 private:
  std::filesystem::path m_file;
};

class PostgresBackend : public StoreBackend {
 public:
  PostgresBackend() : m_cluster(postgresCluster()) {
    if (!m_cluster.unavailable.empty()) return;
    static std::atomic<int> count{0};
    m_schema = "t" + std::to_string(::getpid()) + "_" + std::to_string(count++);
    m_admin = PQconnectdb(m_cluster.uri.c_str());
    if (PQstatus(m_admin) != CONNECTION_OK) {
      m_cluster.unavailable = "cannot reach the test cluster: " + std::string(PQerrorMessage(m_admin));
      return;
    }
    PQsetNoticeProcessor(
        m_admin, [](void*, const char*) {}, nullptr);
    query("DROP SCHEMA IF EXISTS " + m_schema + " CASCADE; CREATE SCHEMA " + m_schema);
    query("SET search_path = " + m_schema);
    query("SET xmlbinary = hex");
  }
  ~PostgresBackend() override {
    if (m_admin && PQstatus(m_admin) == CONNECTION_OK) query("DROP SCHEMA IF EXISTS " + m_schema + " CASCADE");
    PQfinish(m_admin);
  }
  std::string unavailable() const override { return m_cluster.unavailable; }
  // The store's URI: this test's schema, and a name its connections can be
  // found by.
  std::string uri() const {
    return m_cluster.uri + "&options=-csearch_path%3D" + m_schema + "&application_name=" + m_schema;
  }
  const std::string& schema() const { return m_schema; }
  std::unique_ptr<server::Store> open(std::string& error, StoreClock now = &std::chrono::system_clock::now,
                                      int passwordRounds = 2) override {
    return server::PostgresStore::open(uri(), 4, error, std::move(now), passwordRounds);
  }
  std::string query(const std::string& sql) override { return postgresValue(m_admin, sql); }
  int builtVersion() const override { return server::PostgresStore::schemaVersion(); }
  std::string versionQuery() const override { return "SELECT version FROM schema_version"; }
  std::string setVersion(int version) const override {
    return "UPDATE schema_version SET version = " + std::to_string(version);
  }
  bool keeps(const std::string& text) override {
    const std::string everything = query(
        "SELECT string_agg(t, E'\\n') FROM (SELECT "
        "query_to_xml('SELECT * FROM ' || quote_ident(table_name), true, false, '')::text AS t "
        "FROM information_schema.tables WHERE table_schema = '" +
        m_schema + "') x");
    EXPECT_EQ(everything.rfind("<error", 0), std::string::npos) << everything;
    const std::string hex =
        platform::hexEncode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), platform::HexDigits::Upper);
    return everything.find(text) != std::string::npos || everything.find(hex) != std::string::npos ||
           everything.find(platform::hexEncode(reinterpret_cast<const uint8_t*>(text.data()), text.size())) !=
               std::string::npos;
  }

 private:
  PostgresCluster m_cluster;
  std::string m_schema;
  PGconn* m_admin = nullptr;
};

inline std::unique_ptr<StoreBackend> makeBackend(StoreKind kind, const ScratchDir& scratch) {
  if (kind == StoreKind::Sqlite) return std::make_unique<SqliteBackend>(scratch.root() / "state.db");
  return std::make_unique<PostgresBackend>();
}

}  // namespace server_test
