#pragma once
// The store of a single machine: one SQLite database (WAL, so a reader such
// as the sqlite3 shell never blocks the server), written through one
// connection under one lock, every statement prepared with its values bound.
// The schema carries its version (PRAGMA user_version) and is brought up to
// date step by step when the database is opened.
//
// Passwords are kept as salted PBKDF2-HMAC-SHA256 digests: the update check
// sends the password itself, so the server only ever needs to compare, never
// to give one back.

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "server/store.h"

namespace server {

class SqliteStore : public Store {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // The schema version this build writes.
  static int schemaVersion();
  // PBKDF2 rounds of newly stored passwords; each login costs one run.
  static constexpr int kDefaultPasswordRounds = 4096;

  // Opens (creating it, owner-only) the database `file`; an empty path is a
  // database in memory. Nothing, with `error` set, when it cannot be opened
  // or was written by a newer schema.
  static std::unique_ptr<SqliteStore> open(const std::filesystem::path& file, std::string& error,
                                           Clock now = &std::chrono::system_clock::now,
                                           int passwordRounds = kDefaultPasswordRounds);
  ~SqliteStore() override;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  bool importAccounts(const Accounts& accounts, std::string& error) override;
  bool importRegistrations(std::string_view text, std::vector<std::string>& problems) override;
  std::optional<Verdict> login(std::string_view serial, std::string_view password, size_t failuresAllowed) override;
  std::optional<Verdict> verdict(std::string_view serial) override;
  RegistrationResult registerDevice(const RegistrationRequest& request, size_t perHour, bool& mailQueued) override;
  std::optional<std::string> confirm(std::string_view tokenDigest) override;
  bool linkOpen(std::string_view tokenDigest) override;
  std::optional<std::string> details(std::string_view serial) override;
  std::vector<QueuedMail> queuedMails() override;
  bool markMailSent(int64_t id) override;
  std::optional<int64_t> keepListing(std::string_view digest, std::string_view content) override;
  std::optional<std::string> listing(int64_t number) override;
  std::vector<int64_t> listingNumbers() override;
  SessionStart createSession(std::string_view digest, const StoredSession& session, int64_t nowMs,
                             const SessionLimits& limits) override;
  std::optional<StoredSession> touchSession(std::string_view digest, int64_t nowMs, int64_t idleMs,
                                            int64_t touchMs) override;
  bool changeSessionValues(std::string_view digest, int64_t nowMs, int64_t idleMs,
                           const std::function<void(std::map<std::string, std::string>&)>& change) override;
  bool endSession(std::string_view digest) override;
  size_t liveSessions(int64_t nowMs, int64_t idleMs) override;
  bool healthy() override;

  // How many password digests this store has computed, at import and at
  // login: each costs the rounds, so the count is what logins cost.
  size_t passwordDigests() const { return m_passwordDigests; }

 private:
  class Statement;
  SqliteStore(sqlite3* db, Clock now, int passwordRounds);
  bool migrate(std::string& error);
  // The prepared statement for `sql`, reset, its old values cleared.
  Statement& prepare(const char* sql);
  bool exec(const char* sql);
  int64_t nowSeconds() const;
  // Failed logins of `serial` after `since` (seconds); m_mutex held.
  size_t recentFailures(std::string_view serial, int64_t since);
  // passwordDigest(), counted.
  std::string digestOf(std::string_view password, const std::string& salt, int rounds);
  // While `countSql` (with `serial` bound, unless empty) counts `limit` or
  // more sessions, ends the least recently used of them by `dropSql`.
  bool dropLeastRecent(const char* countSql, const char* dropSql, std::string_view serial, size_t limit);

  Clock m_now;
  int m_passwordRounds;
  // One connection, one writer: the connection and its statements only with
  // m_mutex held. Password digests are computed outside it.
  std::mutex m_mutex;
  sqlite3* m_db;
  std::map<const char*, std::unique_ptr<Statement>> m_statements;
  // Imports compare passwords outside m_mutex; two of them at once must not
  // interleave.
  std::mutex m_importMutex;
  std::atomic<size_t> m_passwordDigests{0};
};

}  // namespace server
