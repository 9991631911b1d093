#include "server/store_check.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "server/postgres_store.h"
#include "server/sqlite_store.h"
#include "server/store_open.h"

namespace server {
namespace {

// `file` as an SQLite URI path: the characters that would end or escape
// the path, escaped.
std::string uriPath(const std::string& file) {
  std::string out;
  for (const char c : file) {
    if (c == '%' || c == '?' || c == '#') {
      constexpr char kHex[] = "0123456789abcdef";
      out += '%';
      out += kHex[static_cast<unsigned char>(c) >> 4];
      out += kHex[c & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// A shared store: connected to and read in a read-only transaction. Named
// by its database and host, never by its URI, which may hold a password.
bool checkPostgresStore(const std::string& uri, std::string& description, std::string& error) {
  const std::unique_ptr<PGconn, void (*)(PGconn*)> db(PQconnectdb(uri.c_str()), &PQfinish);
  if (!db || PQstatus(db.get()) != CONNECTION_OK) {
    std::string said = db ? PQerrorMessage(db.get()) : "out of memory";
    while (!said.empty() && said.back() == '\n') said.pop_back();
    error = "store: cannot connect to PostgreSQL: " + said;
    return false;
  }
  const std::string name = std::string("PostgreSQL database ") + PQdb(db.get()) + " on " + PQhost(db.get());
  using Result = std::unique_ptr<PGresult, void (*)(PGresult*)>;
  const Result begin(PQexec(db.get(), "BEGIN READ ONLY"), &PQclear);
  const Result version(PQexec(db.get(), "SELECT version FROM schema_version"), &PQclear);
  if (PQresultStatus(version.get()) != PGRES_TUPLES_OK) {
    const char* state = PQresultErrorField(version.get(), PG_DIAG_SQLSTATE);
    // 42P01: no such table, a database no server has opened yet.
    if (state && std::string_view(state) == "42P01") {
      description = "store " + name + " (empty: the schema is made at start)";
      return true;
    }
    error = "store " + name + ": " + PQerrorMessage(db.get());
    while (!error.empty() && error.back() == '\n') error.pop_back();
    return false;
  }
  const long current = PQntuples(version.get()) == 1 ? std::atol(PQgetvalue(version.get(), 0, 0)) : 0;
  if (current > PostgresStore::schemaVersion()) {
    error = "store " + name + ": written by a newer server (schema " + std::to_string(current) + ", this one knows " +
            std::to_string(PostgresStore::schemaVersion()) + ")";
    return false;
  }
  description = "store " + name + " (schema " + std::to_string(current) +
                (current < PostgresStore::schemaVersion() ? ", brought up to date at start)" : ")");
  return true;
}

}  // namespace

bool checkStore(const std::filesystem::path& file, std::string& description, std::string& error) {
  if (isPostgresUri(file.string())) return checkPostgresStore(file.string(), description, error);
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    const auto folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    if (!std::filesystem::is_directory(folder, ec)) {
      error = "store " + file.string() + ": its folder " + folder.string() + " is not there";
      return false;
    }
    description = "store " + file.string() + " (not there yet: made at start)";
    return true;
  }
  // Without a write-ahead log beside it the file holds everything, and
  // "immutable" reads it without making one. With one (the server is
  // running, or was cut off) the log's pages count too: read-only reads
  // them from the files already there.
  const bool logged = std::filesystem::exists(file.string() + "-wal", ec);
  const std::string uri =
      "file:" + uriPath(std::filesystem::absolute(file, ec).string()) + (logged ? "?mode=ro" : "?immutable=1");
  sqlite3* opened = nullptr;
  const int status = sqlite3_open_v2(uri.c_str(), &opened, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(opened, &sqlite3_close);
  sqlite3_stmt* prepared = nullptr;
  if (status != SQLITE_OK || sqlite3_prepare_v2(db.get(), "PRAGMA user_version", -1, &prepared, nullptr) != SQLITE_OK) {
    error = "store " + file.string() + ": " + (db ? sqlite3_errmsg(db.get()) : "out of memory");
    return false;
  }
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(prepared, &sqlite3_finalize);
  if (sqlite3_step(statement.get()) != SQLITE_ROW) {
    error = "store " + file.string() + ": " + sqlite3_errmsg(db.get());
    return false;
  }
  const int version = sqlite3_column_int(statement.get(), 0);
  if (version > SqliteStore::schemaVersion()) {
    error = "store " + file.string() + ": written by a newer server (schema " + std::to_string(version) +
            ", this one knows " + std::to_string(SqliteStore::schemaVersion()) + ")";
    return false;
  }
  description = "store " + file.string() + " (schema " + std::to_string(version) +
                (version < SqliteStore::schemaVersion() ? ", brought up to date at start)" : ")");
  return true;
}

}  // namespace server
