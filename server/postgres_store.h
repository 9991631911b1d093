#pragma once
// The store several instances share: one PostgreSQL database, reached
// through libpq with any connection URI. Each call is one transaction on
// one connection of a pool (at most one connection a worker, made when
// first needed); every statement is prepared on its connection and takes
// its values as parameters, never as SQL text.
//
// Where SqliteStore has its one writer, rows are locked instead: a serial's
// registrations by its account row (SELECT ... FOR UPDATE), a link by its
// own row, and the starting of sessions (whose limits count rows of every
// login) by one transaction-level advisory lock. A file list goes when the
// last session naming it ends, never merely for being unnamed: another
// instance may have just kept it for a login it is starting. The schema carries its
// version in a table of its own; the steps to bring it up to date run one
// transaction each, under an advisory lock, so that instances starting
// together run each step once.
//
// A database that went away is connected to again by the next call; a call
// that fails meanwhile reports it (store_outage.h), so its request gets 503
// rather than an answer made of an empty result.

#include <libpq-fe.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "server/store.h"

namespace server {

class PostgresStore : public Store {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  static int schemaVersion();
  static constexpr int kDefaultPasswordRounds = 4096;

  // Connects to `uri` and brings the schema up to date. Nothing, with
  // `error` set, when the database cannot be reached or was written by a
  // newer schema. `connections` bounds the pool (at least 1).
  static std::unique_ptr<PostgresStore> open(const std::string& uri, size_t connections, std::string& error,
                                             Clock now = &std::chrono::system_clock::now,
                                             int passwordRounds = kDefaultPasswordRounds);
  ~PostgresStore() override;
  PostgresStore(const PostgresStore&) = delete;
  PostgresStore& operator=(const PostgresStore&) = delete;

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

 private:
  struct Connection;
  class Call;
  PostgresStore(std::string uri, size_t connections, Clock now, int passwordRounds);
  bool migrate(std::string& error);
  static bool dropUnnamedListings(Call& call, const std::set<int64_t>& listings);
  int64_t nowSeconds() const;
  // A connection of the pool, made when none is idle and the pool has room;
  // null when the database cannot be reached or none came free in time.
  std::unique_ptr<Connection> acquire(std::string& error);
  // Back into the pool, or closed when it broke.
  void release(std::unique_ptr<Connection> connection);

  const std::string m_uri;
  const size_t m_capacity;
  Clock m_now;
  int m_passwordRounds;
  std::mutex m_mutex;
  std::condition_variable m_freed;
  std::vector<std::unique_ptr<Connection>> m_idle;  // with m_mutex held
  size_t m_open = 0;                                // made and not closed, with m_mutex held
};

}  // namespace server
