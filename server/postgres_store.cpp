#include "server/postgres_store.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>
#include <utility>

#include "server/registration_form.h"
#include "server/store_outage.h"
#include "server/store_rows.h"

namespace server {
namespace {

// Device input (serials, details, addresses, mails) may hold any bytes, a
// NUL or broken UTF-8 among them, which a text column refuses: every string
// is kept as bytea and passed as raw bytes, so the database compares and
// returns exactly what SQLite would.
constexpr const char* kMigrations[] = {
    // 1: accounts, registrations, links, mails.
    "CREATE TABLE accounts ("
    "  serial BYTEA PRIMARY KEY,"
    "  salt BYTEA NOT NULL,"
    "  rounds BIGINT NOT NULL,"
    "  digest BYTEA NOT NULL,"
    "  verdict BYTEA NOT NULL"  // the accounts file's letter: L, U, P or I
    ");"
    "CREATE TABLE registrations ("
    "  serial BYTEA PRIMARY KEY,"
    "  details BYTEA NOT NULL,"
    "  email BYTEA NOT NULL,"
    "  confirmed BIGINT NOT NULL,"        // the device gets its files
    "  email_confirmed BIGINT NOT NULL,"  // the owner opened the link for this address
    "  updated_at BIGINT NOT NULL"
    ");"
    "CREATE TABLE links ("
    "  digest BYTEA PRIMARY KEY,"
    "  serial BYTEA NOT NULL,"
    "  created_at BIGINT NOT NULL"
    ");"
    "CREATE INDEX links_by_serial ON links(serial);"
    "CREATE TABLE registration_attempts ("
    "  serial BYTEA NOT NULL,"
    "  at BIGINT NOT NULL"
    ");"
    "CREATE INDEX attempts_by_serial ON registration_attempts(serial, at);"
    "CREATE TABLE mails ("
    "  id BIGSERIAL PRIMARY KEY,"
    "  serial BYTEA NOT NULL,"
    "  name BYTEA NOT NULL,"
    "  text BYTEA NOT NULL,"
    "  queued_at BIGINT NOT NULL,"
    "  sent_at BIGINT"
    ");",
    // 2: logins in progress, and the file lists they were sent, each list
    // kept once.
    "CREATE TABLE listings ("
    "  id BIGSERIAL PRIMARY KEY,"
    "  digest BYTEA NOT NULL UNIQUE,"  // SHA-256 of content
    "  content BYTEA NOT NULL"
    ");"
    "CREATE TABLE sessions ("
    "  digest BYTEA PRIMARY KEY,"  // SHA-256 of the session id
    "  serial BYTEA NOT NULL,"
    "  listing BIGINT REFERENCES listings(id),"  // NULL: sent no list
    "  last_used BIGINT NOT NULL,"               // ms of the system clock
    "  vals BYTEA NOT NULL"
    ");"
    "CREATE INDEX sessions_by_use ON sessions(last_used);"
    "CREATE INDEX sessions_by_serial ON sessions(serial, last_used);"
    "CREATE INDEX sessions_by_listing ON sessions(listing);",
    // 3: failed logins of known serials, each kept for the login window.
    "CREATE TABLE login_failures ("
    "  serial BYTEA NOT NULL,"
    "  at BIGINT NOT NULL"
    ");"
    "CREATE INDEX login_failures_by_serial ON login_failures(serial, at);",
};

// Keys of the transaction-level advisory locks: one for the schema's steps,
// one for starting sessions, one for reading in the accounts file.
constexpr int64_t kSchemaLock = 0x4d58'5343'4845'4d41;
constexpr int64_t kSessionLock = 0x4d58'5345'5353'494f;
constexpr int64_t kImportLock = 0x4d58'494d'504f'5254;

// Type numbers of the parameters and results this store uses (pg_type).
constexpr Oid kBoolOid = 16;
constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt2Oid = 21;
constexpr Oid kInt4Oid = 23;

// The values of one statement, in binary form.
class Params {
 public:
  Params& bytes(std::string_view value) {
    m_values.emplace_back(value);
    m_types.push_back(kByteaOid);
    m_null.push_back(false);
    return *this;
  }
  Params& number(int64_t value) {
    std::string big(8, '\0');
    for (int i = 0; i < 8; ++i)
      big[static_cast<size_t>(i)] = static_cast<char>(static_cast<uint64_t>(value) >> (56 - 8 * i));
    m_values.push_back(std::move(big));
    m_types.push_back(kInt8Oid);
    m_null.push_back(false);
    return *this;
  }
  Params& nullNumber() {
    m_values.emplace_back();
    m_types.push_back(kInt8Oid);
    m_null.push_back(true);
    return *this;
  }
  int size() const { return static_cast<int>(m_values.size()); }
  const Oid* types() const { return m_types.data(); }
  // The arrays PQexecPrepared takes; valid while this object is unchanged.
  void arrays(std::vector<const char*>& values, std::vector<int>& lengths, std::vector<int>& formats) const {
    for (size_t i = 0; i < m_values.size(); ++i) {
      values.push_back(m_null[i] ? nullptr : m_values[i].data());
      lengths.push_back(static_cast<int>(m_values[i].size()));
      formats.push_back(1);
    }
  }

 private:
  std::vector<std::string> m_values;
  std::vector<Oid> m_types;
  std::vector<bool> m_null;
};

// A statement's rows, in binary form; owns the libpq result.
class Result {
 public:
  Result() = default;
  explicit Result(PGresult* result) : m_result(result) {}
  Result(Result&& other) noexcept : m_result(std::exchange(other.m_result, nullptr)) {}
  Result& operator=(Result&& other) noexcept {
    std::swap(m_result, other.m_result);
    return *this;
  }
  ~Result() { PQclear(m_result); }

  bool ok() const {
    const ExecStatusType status = m_result ? PQresultStatus(m_result) : PGRES_FATAL_ERROR;
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  }
  int rows() const { return ok() ? PQntuples(m_result) : 0; }
  // Rows a command changed.
  int64_t changed() const { return ok() ? std::atoll(PQcmdTuples(m_result)) : 0; }
  bool isNull(int row, int column) const { return PQgetisnull(m_result, row, column) != 0; }
  std::string bytes(int row, int column) const {
    return {PQgetvalue(m_result, row, column), static_cast<size_t>(PQgetlength(m_result, row, column))};
  }
  int64_t number(int row, int column) const {
    const auto* value = reinterpret_cast<const unsigned char*>(PQgetvalue(m_result, row, column));
    size_t width = 0;
    switch (PQftype(m_result, column)) {
      case kInt8Oid:
        width = 8;
        break;
      case kInt4Oid:
        width = 4;
        break;
      case kInt2Oid:
        width = 2;
        break;
      case kBoolOid:
        width = 1;
        break;
      default:
        return 0;
    }
    if (static_cast<size_t>(PQgetlength(m_result, row, column)) != width) return 0;
    uint64_t bits = 0;
    for (size_t i = 0; i < width; ++i) bits = (bits << 8) | value[i];
    // Sign-extend the narrower types.
    const unsigned shift = static_cast<unsigned>(64 - 8 * width);
    return static_cast<int64_t>(bits << shift) >> shift;
  }

 private:
  PGresult* m_result = nullptr;
};

// The listings the sessions a DELETE ... RETURNING listing ended named.
bool noteListings(const Result& ended, std::set<int64_t>& listings) {
  for (int row = 0; row < ended.rows(); ++row) {
    if (!ended.isNull(row, 0)) listings.insert(ended.number(row, 0));
  }
  return ended.ok();
}

}  // namespace

struct PostgresStore::Connection {
  explicit Connection(PGconn* connection) : db(connection) {}
  ~Connection() { PQfinish(db); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  PGconn* db;
  // The statements prepared on this connection, by their text, and their
  // names there.
  std::map<const char*, std::string> prepared;
};

// One call of the store: a connection of the pool for its length, a
// transaction when asked, rolled back unless committed. The first statement
// on a connection that broke while idle (the database restarted) is tried
// once more on a new one, as nothing of the call has happened yet; any other
// failure ends the call and marks the request (store_outage.h).
class PostgresStore::Call {
 public:
  explicit Call(PostgresStore& store) : m_store(store) {
    m_connection = store.acquire(m_error);
    if (!m_connection) m_failed = true;
  }
  ~Call() {
    if (m_inTransaction && m_connection) PQclear(PQexec(m_connection->db, "ROLLBACK"));
    if (m_failed) noteStoreOutage();
    if (m_connection) m_store.release(std::move(m_connection));
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  bool ok() const { return !m_failed; }
  // What the database said of the failure.
  const std::string& error() const { return m_error; }

  Result run(const char* sql, const Params& params = {}) {
    return once([&] { return attempt(sql, params); });
  }

  // Fixed text of ours, several statements without values (a schema step).
  bool script(const std::string& sql) {
    return once([&] { return Result(PQexec(m_connection->db, sql.c_str())); }).ok();
  }

  // BEGIN, and the advisory lock `key` for the transaction when not 0, in
  // one round trip (the key is ours, never input).
  bool begin(int64_t key = 0) {
    script(key == 0 ? std::string("BEGIN") : "BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(key) + ")");
    m_inTransaction = m_connection && PQtransactionStatus(m_connection->db) != PQTRANS_IDLE;
    return ok();
  }
  bool commit() {
    if (m_failed || !m_inTransaction) return false;
    m_inTransaction = false;
    return run("COMMIT").ok();
  }

 private:
  template <typename Send>
  Result once(const Send& send) {
    if (m_failed) return {};
    Result result = send();
    if (!result.ok() && m_first && PQstatus(m_connection->db) == CONNECTION_BAD) {
      PQreset(m_connection->db);
      m_connection->prepared.clear();
      if (PQstatus(m_connection->db) == CONNECTION_OK) result = send();
    }
    m_first = false;
    if (!result.ok()) fail();
    return result;
  }

  Result attempt(const char* sql, const Params& params) {
    PGconn* db = m_connection->db;
    auto& name = m_connection->prepared[sql];
    if (name.empty()) {
      const std::string next = "s" + std::to_string(m_connection->prepared.size());
      Result prepared(PQprepare(db, next.c_str(), sql, params.size(), params.types()));
      if (!prepared.ok()) {
        m_connection->prepared.erase(sql);
        return prepared;
      }
      name = next;
    }
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    params.arrays(values, lengths, formats);
    return Result(PQexecPrepared(db, name.c_str(), params.size(), values.data(), lengths.data(), formats.data(), 1));
  }

  void fail() {
    m_failed = true;
    m_error = PQerrorMessage(m_connection->db);
    if (!m_error.empty() && m_error.back() == '\n') m_error.pop_back();
  }

  PostgresStore& m_store;
  std::unique_ptr<Connection> m_connection;
  std::string m_error;
  bool m_failed = false;
  bool m_first = true;
  bool m_inTransaction = false;
};

// A listing goes when the last session naming it ends, within the same
// transaction and under the session lock. Never merely for being unnamed:
// one just kept by another instance, whose session is about to start, is
// unnamed too, and dropping it would fail that login.
bool PostgresStore::dropUnnamedListings(Call& call, const std::set<int64_t>& listings) {
  for (const int64_t listing : listings) {
    if (!call.run("DELETE FROM listings WHERE id = $1 AND NOT EXISTS (SELECT 1 FROM sessions WHERE listing = $1)",
                  Params().number(listing))
             .ok()) {
      return false;
    }
  }
  return true;
}

int PostgresStore::schemaVersion() { return static_cast<int>(std::size(kMigrations)); }

std::unique_ptr<PostgresStore> PostgresStore::open(const std::string& uri, size_t connections, std::string& error,
                                                   Clock now, int passwordRounds) {
  std::unique_ptr<PostgresStore> store(
      new PostgresStore(uri, std::max<size_t>(connections, 1), std::move(now), passwordRounds));
  if (!store->migrate(error)) return nullptr;
  return store;
}

PostgresStore::PostgresStore(std::string uri, size_t connections, Clock now, int passwordRounds)
    : m_uri(std::move(uri)), m_capacity(connections), m_now(std::move(now)), m_passwordRounds(passwordRounds) {}

PostgresStore::~PostgresStore() = default;

std::unique_ptr<PostgresStore::Connection> PostgresStore::acquire(std::string& error) {
  {
    std::unique_lock lock(m_mutex);
    // Every worker holds at most one connection at a time, so a wait is
    // short; the bound keeps a stuck database from holding requests forever.
    if (!m_freed.wait_for(lock, std::chrono::seconds(10), [this] { return !m_idle.empty() || m_open < m_capacity; })) {
      error = "no connection to the database came free";
      return nullptr;
    }
    if (!m_idle.empty()) {
      auto connection = std::move(m_idle.back());
      m_idle.pop_back();
      return connection;
    }
    ++m_open;
  }
  // Connecting takes a round trip or more: not under the lock.
  auto connection = std::make_unique<Connection>(PQconnectdb(m_uri.c_str()));
  if (connection->db && PQstatus(connection->db) == CONNECTION_OK) {
    // The schema's steps are told "already exists" and the like; nothing
    // for the server's log.
    PQsetNoticeProcessor(
        connection->db, [](void*, const char*) {}, nullptr);
    return connection;
  }
  error = connection->db ? PQerrorMessage(connection->db) : "out of memory";
  if (!error.empty() && error.back() == '\n') error.pop_back();
  connection.reset();
  std::lock_guard lock(m_mutex);
  --m_open;
  m_freed.notify_one();
  return nullptr;
}

void PostgresStore::release(std::unique_ptr<Connection> connection) {
  const bool broken = PQstatus(connection->db) != CONNECTION_OK || PQtransactionStatus(connection->db) != PQTRANS_IDLE;
  if (broken) connection.reset();
  std::lock_guard lock(m_mutex);
  if (broken) {
    --m_open;
  } else {
    m_idle.push_back(std::move(connection));
  }
  m_freed.notify_one();
}

int64_t PostgresStore::nowSeconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(m_now().time_since_epoch()).count();
}

bool PostgresStore::migrate(std::string& error) {
  for (;;) {
    Call call(*this);
    if (!call.begin(kSchemaLock) ||
        !call.run("CREATE TABLE IF NOT EXISTS schema_version (version BIGINT NOT NULL)").ok() ||
        !call.run("INSERT INTO schema_version SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM schema_version)").ok()) {
      error = call.error();
      return false;
    }
    const Result version = call.run("SELECT version FROM schema_version");
    if (version.rows() != 1) {
      error = "cannot read the schema's version: " + call.error();
      return false;
    }
    const int64_t current = version.number(0, 0);
    if (current > schemaVersion()) {
      error = "written by a newer server (schema " + std::to_string(current) + ", this one knows " +
              std::to_string(schemaVersion()) + ")";
      return false;
    }
    if (current == schemaVersion()) {
      if (call.commit()) return true;
      error = call.error();
      return false;
    }
    if (!call.script(kMigrations[current]) ||
        !call.run("UPDATE schema_version SET version = $1", Params().number(current + 1)).ok() || !call.commit()) {
      error = "cannot bring the schema to version " + std::to_string(current + 1) + ": " + call.error();
      return false;
    }
  }
}

bool PostgresStore::importAccounts(const Accounts& accounts, std::string& error) {
  std::map<std::string, StoredAccount> stored;
  {
    Call call(*this);
    const Result all = call.run("SELECT serial, salt, rounds, digest, verdict FROM accounts");
    if (!call.ok()) {
      error = "cannot read the stored accounts: " + call.error();
      return false;
    }
    for (int row = 0; row < all.rows(); ++row) {
      const std::string verdict = all.bytes(row, 4);
      stored[all.bytes(row, 0)] = {all.bytes(row, 1), static_cast<int>(all.number(row, 2)), all.bytes(row, 3),
                                   verdict.empty() ? 'L' : verdict[0]};
    }
  }
  const std::vector<AccountChange> changes = accountChanges(stored, accounts, m_passwordRounds);

  // Two instances reading in their files at once take turns; rows another
  // one changed meanwhile are written over with this file's accounts.
  Call call(*this);
  bool ok = call.begin(kImportLock);
  for (const AccountChange& change : changes) {
    if (!ok) break;
    ok = !change.account.digest.empty() &&
         call.run(
                 "INSERT INTO accounts(serial, salt, rounds, digest, verdict) VALUES($1, $2, $3, $4, $5) "
                 "ON CONFLICT(serial) DO UPDATE SET salt = $2, rounds = $3, digest = $4, verdict = $5",
                 Params()
                     .bytes(change.serial)
                     .bytes(change.account.salt)
                     .number(change.account.rounds)
                     .bytes(change.account.digest)
                     .bytes(std::string_view(&change.account.verdict, 1)))
             .ok();
  }
  if (ok) {
    const Result all = call.run("SELECT serial FROM accounts");
    for (int row = 0; ok && row < all.rows(); ++row) {
      const std::string serial = all.bytes(row, 0);
      if (!accounts.contains(serial))
        ok = call.run("DELETE FROM accounts WHERE serial = $1", Params().bytes(serial)).ok();
    }
  }
  if (!ok || !call.commit()) {
    error = "cannot store the accounts: " + (call.error().empty() ? std::string("no digest") : call.error());
    return false;
  }
  return true;
}

bool PostgresStore::importRegistrations(std::string_view text, std::vector<std::string>& problems) {
  Call call(*this);
  bool ok = call.begin();
  const int64_t now = nowSeconds();
  forEachOldRegistration(
      text, problems, [&](std::string_view serial, std::string_view token, std::string_view details) {
        if (!ok) return;
        const bool confirmed = token == "-";
        const Result insert = call.run(
            "INSERT INTO registrations(serial, details, email, confirmed, email_confirmed, updated_at) "
            "VALUES($1, $2, $3, $4, $4, $5) ON CONFLICT(serial) DO NOTHING",
            Params().bytes(serial).bytes(details).bytes(emailOfDetails(details)).number(confirmed).number(now));
        ok = insert.ok();
        if (ok && insert.changed() == 1 && !confirmed) {
          ok = call.run(
                       "INSERT INTO links(digest, serial, created_at) VALUES($1, $2, $3) "
                       "ON CONFLICT(digest) DO UPDATE SET serial = $2, created_at = $3",
                       Params().bytes(tokenDigest(token)).bytes(serial).number(now))
                   .ok();
        }
      });
  return ok && call.commit();
}

std::optional<Verdict> PostgresStore::login(std::string_view serial, std::string_view password,
                                            size_t failuresAllowed) {
  std::optional<StoredAccount> account;
  std::optional<bool> confirmed;
  bool locked = false;
  {
    Call call(*this);
    const Result find = call.run(
        "SELECT a.salt, a.rounds, a.digest, a.verdict, r.confirmed, "
        "(SELECT count(*) FROM login_failures f WHERE f.serial = a.serial AND f.at > $2) FROM accounts a "
        "LEFT JOIN registrations r ON r.serial = a.serial WHERE a.serial = $1",
        Params().bytes(serial).number(nowSeconds() - kLoginFailureWindow.count()));
    if (!call.ok()) return std::nullopt;
    if (find.rows() == 1) {
      account = {find.bytes(0, 0), static_cast<int>(find.number(0, 1)), find.bytes(0, 2), find.bytes(0, 3).c_str()[0]};
      if (!find.isNull(0, 4)) confirmed = find.number(0, 4) != 0;
      locked = static_cast<size_t>(find.number(0, 5)) >= failuresAllowed;
    }
  }
  // One digest whatever the serial, with the connection back in the pool:
  // an unknown or locked-out serial is refused in the time a wrong password
  // takes.
  const StoredAccount dummy{std::string(32, '0'), m_passwordRounds, std::string(), 'L'};
  const StoredAccount& against = account ? *account : dummy;
  const bool good = sameDigest(against.digest, passwordDigest(password, against.salt, against.rounds));
  if (!account || locked) return std::nullopt;

  // Counted again now, as guesses sent at once (to any instance) all passed
  // the first count. A failure is counted with the account's row locked, so
  // that guesses at once are counted one after the other; a good login only
  // reads. Only a known serial's failures are kept, at most the limit.
  Call call(*this);
  const int64_t since = nowSeconds() - kLoginFailureWindow.count();
  if (!good) call.begin();
  if (!good) call.run("SELECT 1 FROM accounts WHERE serial = $1 FOR UPDATE", Params().bytes(serial));
  const Result count = call.run("SELECT count(*) FROM login_failures WHERE serial = $1 AND at > $2",
                                Params().bytes(serial).number(since));
  if (!call.ok()) return std::nullopt;
  const auto failures = static_cast<size_t>(count.number(0, 0));
  if (!good) {
    if (failures < failuresAllowed) {
      call.run("DELETE FROM login_failures WHERE serial = $1 AND at <= $2", Params().bytes(serial).number(since));
      call.run("INSERT INTO login_failures(serial, at) VALUES($1, $2)", Params().bytes(serial).number(nowSeconds()));
    }
    call.commit();
    return std::nullopt;
  }
  if (failures >= failuresAllowed) return std::nullopt;
  return effectiveVerdict(account->verdict, confirmed);
}

std::optional<Verdict> PostgresStore::verdict(std::string_view serial) {
  Call call(*this);
  const Result find = call.run(
      "SELECT a.verdict, r.confirmed FROM accounts a LEFT JOIN registrations r ON r.serial = a.serial "
      "WHERE a.serial = $1",
      Params().bytes(serial));
  if (find.rows() != 1) return std::nullopt;
  std::optional<bool> confirmed;
  if (!find.isNull(0, 1)) confirmed = find.number(0, 1) != 0;
  return effectiveVerdict(find.bytes(0, 0).c_str()[0], confirmed);
}

RegistrationResult PostgresStore::registerDevice(const RegistrationRequest& request, size_t perHour, bool& mailQueued) {
  mailQueued = false;
  Call call(*this);
  if (!call.begin()) return RegistrationResult::Failed;
  const int64_t now = nowSeconds();

  // The account's row stays locked to the end: the serial's registrations,
  // from whichever instance, are counted and added one after the other.
  const Result find = call.run(
      "SELECT a.verdict, r.email, r.confirmed FROM accounts a LEFT JOIN registrations r ON r.serial = a.serial "
      "WHERE a.serial = $1 FOR UPDATE OF a",
      Params().bytes(request.serial));
  if (!call.ok()) return RegistrationResult::Failed;
  if (find.rows() != 1) return RegistrationResult::NotRegistrable;
  const char letter = find.bytes(0, 0).c_str()[0];
  const bool registered = !find.isNull(0, 2);
  const std::string oldEmail = registered ? find.bytes(0, 1) : std::string();
  const bool wasConfirmed = registered ? find.number(0, 2) != 0 : verdictOf(letter) == Verdict::List;
  if (verdictOf(letter) == Verdict::Refused) return RegistrationResult::NotRegistrable;

  // Only the serial's own old attempts go: other serials' rows are locked
  // by their own registrations, and deleting them here could deadlock.
  const Result attempts =
      call.run("DELETE FROM registration_attempts WHERE serial = $1 AND at <= $2",
               Params().bytes(request.serial).number(now - 3600))
              .ok()
          ? call.run("SELECT count(*) FROM registration_attempts WHERE serial = $1", Params().bytes(request.serial))
          : Result();
  if (attempts.rows() != 1) return RegistrationResult::Failed;
  if (static_cast<size_t>(attempts.number(0, 0)) >= perHour) return RegistrationResult::TooMany;

  const bool addressChanged = !registered || oldEmail != request.email;
  mailQueued = !wasConfirmed || addressChanged;
  bool ok = call.run("INSERT INTO registration_attempts(serial, at) VALUES($1, $2)",
                     Params().bytes(request.serial).number(now))
                .ok() &&
            call.run(
                    "INSERT INTO registrations(serial, details, email, confirmed, email_confirmed, updated_at) "
                    "VALUES($1, $2, $3, $4, 0, $5) ON CONFLICT(serial) DO UPDATE SET details = $2, email = $3, "
                    "confirmed = $4, email_confirmed = CASE WHEN registrations.email = $3 "
                    "THEN registrations.email_confirmed ELSE 0 END, updated_at = $5",
                    Params()
                        .bytes(request.serial)
                        .bytes(request.details)
                        .bytes(request.email)
                        .number(wasConfirmed)
                        .number(now))
                .ok();
  if (ok && mailQueued) {
    ok = call.run("DELETE FROM links WHERE serial = $1", Params().bytes(request.serial)).ok() &&
         call.run("INSERT INTO links(digest, serial, created_at) VALUES($1, $2, $3)",
                  Params().bytes(request.tokenDigest).bytes(request.serial).number(now))
             .ok() &&
         call.run("INSERT INTO mails(serial, name, text, queued_at) VALUES($1, $2, $3, $4)",
                  Params().bytes(request.serial).bytes(request.mailName).bytes(request.mailText).number(now))
             .ok();
  }
  if (!ok || !call.commit()) {
    mailQueued = false;
    return RegistrationResult::Failed;
  }
  return RegistrationResult::Stored;
}

std::optional<std::string> PostgresStore::confirm(std::string_view digest) {
  Call call(*this);
  if (!call.begin()) return std::nullopt;
  // A second use of the link, at this instance or another, waits here and
  // then finds it gone.
  const Result find = call.run("DELETE FROM links WHERE digest = $1 RETURNING serial", Params().bytes(digest));
  if (find.rows() != 1) return std::nullopt;
  std::string serial = find.bytes(0, 0);
  if (!call.run("UPDATE registrations SET confirmed = 1, email_confirmed = 1, updated_at = $2 WHERE serial = $1",
                Params().bytes(serial).number(nowSeconds()))
           .ok() ||
      !call.commit()) {
    return std::nullopt;
  }
  return serial;
}

bool PostgresStore::linkOpen(std::string_view digest) {
  Call call(*this);
  return call.run("SELECT 1 FROM links WHERE digest = $1", Params().bytes(digest)).rows() == 1;
}

std::optional<std::string> PostgresStore::details(std::string_view serial) {
  Call call(*this);
  const Result find = call.run("SELECT details FROM registrations WHERE serial = $1", Params().bytes(serial));
  if (find.rows() != 1) return std::nullopt;
  return find.bytes(0, 0);
}

std::vector<QueuedMail> PostgresStore::queuedMails() {
  Call call(*this);
  const Result all = call.run("SELECT id, name, text FROM mails WHERE sent_at IS NULL ORDER BY id");
  std::vector<QueuedMail> mails;
  for (int row = 0; row < all.rows(); ++row)
    mails.push_back({all.number(row, 0), all.bytes(row, 1), all.bytes(row, 2)});
  return mails;
}

bool PostgresStore::markMailSent(int64_t id) {
  Call call(*this);
  return call.run("UPDATE mails SET sent_at = $2, text = ''::bytea WHERE id = $1 AND sent_at IS NULL",
                  Params().number(id).number(nowSeconds()))
             .changed() == 1;
}

std::optional<int64_t> PostgresStore::keepListing(std::string_view digest, std::string_view content) {
  Call call(*this);
  // The no-op update returns the row's id when it was there already.
  const Result kept = call.run(
      "INSERT INTO listings(digest, content) VALUES($1, $2) ON CONFLICT(digest) DO UPDATE SET digest = $1 "
      "RETURNING id",
      Params().bytes(digest).bytes(content));
  if (kept.rows() != 1) return std::nullopt;
  return kept.number(0, 0);
}

std::optional<std::string> PostgresStore::listing(int64_t number) {
  Call call(*this);
  const Result find = call.run("SELECT content FROM listings WHERE id = $1", Params().number(number));
  if (find.rows() != 1) return std::nullopt;
  return find.bytes(0, 0);
}

std::vector<int64_t> PostgresStore::listingNumbers() {
  Call call(*this);
  const Result all = call.run("SELECT id FROM listings");
  std::vector<int64_t> numbers;
  for (int row = 0; row < all.rows(); ++row) numbers.push_back(all.number(row, 0));
  return numbers;
}

SessionStart PostgresStore::createSession(std::string_view digest, const StoredSession& session, int64_t nowMs,
                                          const SessionLimits& limits) {
  // The limits count the sessions of every instance: starting sessions
  // takes turns, as under SQLite's one writer. Using a session locks only
  // its own row.
  Call call(*this);
  if (!call.begin(kSessionLock)) return SessionStart::Failed;
  std::set<int64_t> dropped;
  if (!noteListings(call.run("DELETE FROM sessions WHERE last_used <= $1 RETURNING listing",
                             Params().number(nowMs - limits.idleMs)),
                    dropped)) {
    return SessionStart::Failed;
  }
  // The listing and both counts in one round trip: a login is a handful of
  // them, and each costs the database more than its work here.
  const Result found = call.run(
      "SELECT (SELECT count(*) FROM sessions WHERE serial = $1), (SELECT count(*) FROM sessions), "
      "$2 = 0 OR EXISTS (SELECT 1 FROM listings WHERE id = $2)",
      Params().bytes(session.serial).number(session.listing));
  if (found.rows() != 1) return SessionStart::Failed;
  if (found.number(0, 2) == 0) return SessionStart::ListingGone;
  // Ends the least recently used of the sessions `dropSql` picks, so that
  // `live` of them leave room for one more under `limit`.
  const auto dropLeastRecent = [&](size_t live, size_t limit, const char* dropSql, Params where) {
    if (live < limit) return true;
    where.number(static_cast<int64_t>(live - limit + 1));
    return noteListings(call.run(dropSql, where), dropped);
  };
  const size_t perSerial = std::max<size_t>(limits.perSerial, 1);
  const auto ofSerial = static_cast<size_t>(found.number(0, 0));
  const auto all = static_cast<size_t>(found.number(0, 1));
  // What the serial's limit ended leaves room under the store's.
  const size_t serialDrops = ofSerial < perSerial ? 0 : ofSerial - perSerial + 1;
  Params insert;
  insert.bytes(digest).bytes(session.serial);
  if (session.listing != 0) {
    insert.number(session.listing);
  } else {
    insert.nullNumber();
  }
  insert.number(nowMs).bytes(encodeValues(session.values));
  // The serial's limit first: ending its own oldest login may leave the
  // store with room, so that nobody else's login ends for it.
  const bool ok =
      dropLeastRecent(ofSerial, perSerial,
                      "DELETE FROM sessions WHERE digest IN "
                      "(SELECT digest FROM sessions WHERE serial = $1 ORDER BY last_used LIMIT $2) RETURNING listing",
                      Params().bytes(session.serial)) &&
      dropLeastRecent(all - serialDrops, std::max<size_t>(limits.capacity, 1),
                      "DELETE FROM sessions WHERE digest IN (SELECT digest FROM sessions ORDER BY last_used LIMIT $1) "
                      "RETURNING listing",
                      Params()) &&
      call.run("INSERT INTO sessions(digest, serial, listing, last_used, vals) VALUES($1, $2, $3, $4, $5)", insert)
          .ok() &&
      dropUnnamedListings(call, dropped);
  if (!ok || !call.commit()) return SessionStart::Failed;
  return SessionStart::Started;
}

std::optional<StoredSession> PostgresStore::touchSession(std::string_view digest, int64_t nowMs, int64_t idleMs,
                                                         int64_t touchMs) {
  Call call(*this);
  const Result find =
      call.run("SELECT serial, listing, last_used, vals FROM sessions WHERE digest = $1", Params().bytes(digest));
  if (find.rows() != 1) return std::nullopt;
  const int64_t lastUsed = find.number(0, 2);
  auto values = decodeValues(find.bytes(0, 3));
  if (nowMs - lastUsed >= idleMs || !values) return std::nullopt;
  StoredSession session{find.bytes(0, 0), find.isNull(0, 1) ? 0 : find.number(0, 1), std::move(*values)};
  // A get.php for every file of a run: the mark is written at most once a
  // `touchMs`, so that a run of small files is not a run of writes.
  if (nowMs - lastUsed >= touchMs &&
      !call.run("UPDATE sessions SET last_used = GREATEST(last_used, $2) WHERE digest = $1",
                Params().bytes(digest).number(nowMs))
           .ok()) {
    return std::nullopt;
  }
  return session;
}

bool PostgresStore::changeSessionValues(std::string_view digest, int64_t nowMs, int64_t idleMs,
                                        const std::function<void(std::map<std::string, std::string>&)>& change) {
  Call call(*this);
  if (!call.begin()) return false;
  const Result find =
      call.run("SELECT last_used, vals FROM sessions WHERE digest = $1 FOR UPDATE", Params().bytes(digest));
  if (find.rows() != 1) return false;
  auto values = decodeValues(find.bytes(0, 1));
  if (nowMs - find.number(0, 0) >= idleMs || !values) return false;
  change(*values);
  return call.run("UPDATE sessions SET vals = $2 WHERE digest = $1",
                  Params().bytes(digest).bytes(encodeValues(*values)))
             .ok() &&
         call.commit();
}

bool PostgresStore::endSession(std::string_view digest) {
  Call call(*this);
  std::set<int64_t> dropped;
  if (!call.begin(kSessionLock)) return false;
  const Result ended = call.run("DELETE FROM sessions WHERE digest = $1 RETURNING listing", Params().bytes(digest));
  return noteListings(ended, dropped) && ended.rows() == 1 && dropUnnamedListings(call, dropped) && call.commit();
}

size_t PostgresStore::liveSessions(int64_t nowMs, int64_t idleMs) {
  Call call(*this);
  const Result count = call.run("SELECT count(*) FROM sessions WHERE last_used > $1", Params().number(nowMs - idleMs));
  return count.rows() == 1 ? static_cast<size_t>(count.number(0, 0)) : 0;
}

bool PostgresStore::healthy() {
  Call call(*this);
  return call.run("SELECT count(*) FROM accounts").rows() == 1;
}

}  // namespace server
