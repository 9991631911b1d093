/*
 * Keeps accounts, registrations, mails, file listings and login sessions in one SQLite database
 * and answers the server's questions about them. open() prepares the connection and brings the
 * schema up to date before handing out a store. The public methods that touch the database then
 * take m_mutex, fetch cached statements through prepare() and copy results out before the lock
 * goes. Changes that must stand or fall together run inside a Transaction, which rolls back on
 * every path that does not reach a successful commit(). Sessions point at shared listings, so a
 * listing is stored first with keepListing() and then named in createSession(), which also clears
 * out expired sessions and unused listings.
 */
#include "server/sqlite_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <vector>

#include "platform/hex.h"
#include "server/registration_form.h"
#include "server/store_rows.h"

namespace server {

namespace {

// Each step takes the schema from its index to the next version; a database
// of version N runs the steps from N on, each in a transaction of its own.
// Steps are only ever added: a released step is never changed.
constexpr const char* kMigrations[] = {
    // 1: accounts, registrations, links, mails.
    "CREATE TABLE accounts ("
    "  serial TEXT PRIMARY KEY,"
    "  salt TEXT NOT NULL,"
    "  rounds INTEGER NOT NULL,"
    "  digest TEXT NOT NULL,"
    "  verdict TEXT NOT NULL"  // the accounts file's letter: L, U, P or I
    ") WITHOUT ROWID;"
    "CREATE TABLE registrations ("
    "  serial TEXT PRIMARY KEY,"
    "  details TEXT NOT NULL,"
    "  email TEXT NOT NULL,"
    "  confirmed INTEGER NOT NULL,"        // the device gets its files
    "  email_confirmed INTEGER NOT NULL,"  // the owner opened the link for this address
    "  updated_at INTEGER NOT NULL"
    ") WITHOUT ROWID;"
    "CREATE TABLE links ("
    "  digest TEXT PRIMARY KEY,"
    "  serial TEXT NOT NULL,"
    "  created_at INTEGER NOT NULL"
    ") WITHOUT ROWID;"
    "CREATE INDEX links_by_serial ON links(serial);"
    "CREATE TABLE registration_attempts ("
    "  serial TEXT NOT NULL,"
    "  at INTEGER NOT NULL"
    ");"
    "CREATE INDEX attempts_by_serial ON registration_attempts(serial, at);"
    "CREATE TABLE mails ("
    "  id INTEGER PRIMARY KEY,"
    "  serial TEXT NOT NULL,"
    "  name TEXT NOT NULL,"
    "  text TEXT NOT NULL,"
    "  queued_at INTEGER NOT NULL,"
    "  sent_at INTEGER"
    ");",
    // 2: logins in progress, and the file lists they were sent. A listing
    // is kept once for every session sent it, not once per session.
    "CREATE TABLE listings ("
    "  id INTEGER PRIMARY KEY,"
    "  digest TEXT NOT NULL UNIQUE,"  // SHA-256 of content
    "  content BLOB NOT NULL"
    ");"
    "CREATE TABLE sessions ("
    "  digest TEXT PRIMARY KEY,"  // SHA-256 of the session id
    "  serial TEXT NOT NULL,"
    "  listing INTEGER REFERENCES listings(id),"  // NULL: sent no list
    "  last_used INTEGER NOT NULL,"               // ms of the system clock
    "  vals BLOB NOT NULL"
    ") WITHOUT ROWID;"
    "CREATE INDEX sessions_by_use ON sessions(last_used);"
    "CREATE INDEX sessions_by_serial ON sessions(serial, last_used);"
    "CREATE INDEX sessions_by_listing ON sessions(listing);",
    // 3: failed logins of known serials, each kept for the login window.
    "CREATE TABLE login_failures ("
    "  serial TEXT NOT NULL,"
    "  at INTEGER NOT NULL"
    ");"
    "CREATE INDEX login_failures_by_serial ON login_failures(serial, at);",
};

}  // namespace

// Wraps one prepared statement so that callers can chain bind() and run() without checking each
// step. If preparing failed, the pointer stays null, binding does nothing, and row() reports
// SQLITE_ERROR, so the failure surfaces once, at the end of the chain. The column readers have no
// such guard: call them only after row() returned true and before reset().
class SqliteStore::Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &m_statement, nullptr) != SQLITE_OK) {
      m_statement = nullptr;
    }
  }
  ~Statement() { sqlite3_finalize(m_statement); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool valid() const { return m_statement != nullptr; }
  // Resetting also ends the read that an unfinished SELECT holds open, which is why callers reset
  // as soon as they have copied their columns. Bindings survive sqlite3_reset(), so they are
  // cleared separately; a parameter left unbound on the next use is then NULL and not the previous
  // caller's value. m_result is left as it was.
  void reset() {
    if (!m_statement) return;
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
  }
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may be
  // gone by the time the statement runs.
  Statement& bind(int index, std::string_view text) {
    if (m_statement)
      sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bindBlob(int index, std::string_view bytes) {
    // A null pointer would bind NULL, not an empty value.
    if (m_statement)
      sqlite3_bind_blob64(m_statement, index, bytes.empty() ? "" : bytes.data(), bytes.size(), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind(int index, int64_t number) {
    if (m_statement) sqlite3_bind_int64(m_statement, index, number);
    return *this;
  }
  // True while a row is there; done() tells a finished statement from an
  // error.
  bool row() {
    if (!m_statement) {
      m_result = SQLITE_ERROR;
      return false;
    }
    m_result = sqlite3_step(m_statement);
    return m_result == SQLITE_ROW;
  }
  // Runs a statement that returns no rows; true when it succeeded.
  bool run() {
    // One step is enough for a write to finish. A statement that yields a row counts as failed
    // here, since only SQLITE_DONE passes. The reset happens either way, so the statement holds no
    // lock afterwards.
    row();
    const bool ok = m_result == SQLITE_DONE;
    reset();
    return ok;
  }
  bool done() const { return m_result == SQLITE_DONE; }
  // The text must be fetched before its length: sqlite3_column_text() may convert the value, and
  // sqlite3_column_bytes() then gives the size of the converted form. The result is a copy because
  // SQLite's pointer dies with the next step or reset. NULL comes back as an empty string, so use
  // isNull() where the difference matters.
  std::string text(int column) const {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    return bytes ? std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(m_statement, column))) : std::string();
  }
  // SQLite returns a null pointer for a blob of length zero as well as for NULL; both become an
  // empty string here.
  std::string blob(int column) const {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(m_statement, column));
    return bytes ? std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(m_statement, column))) : std::string();
  }
  int64_t number(int column) const { return sqlite3_column_int64(m_statement, column); }
  bool isNull(int column) const { return sqlite3_column_type(m_statement, column) == SQLITE_NULL; }

 private:
  sqlite3_stmt* m_statement = nullptr;
  int m_result = SQLITE_OK;
};

namespace {

// Commits when told to, rolls back otherwise; the lock of the store is held
// around it.
class Transaction {
 public:
  // IMMEDIATE takes the write lock at the start. What a method reads inside the transaction
  // therefore cannot be changed by another connection before it writes, and waiting for a lock
  // happens here and not halfway through.
  explicit Transaction(sqlite3* db) : m_db(db) {
    m_open = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~Transaction() {
    if (m_open) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  bool open() const { return m_open; }
  // m_open is cleared first so that the destructor does not roll back a second time. A COMMIT that
  // fails, for instance because the database is busy, can leave the transaction open; without the
  // ROLLBACK the next BEGIN on this connection would fail.
  bool commit() {
    if (!m_open) return false;
    m_open = false;
    if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }

 private:
  sqlite3* m_db;
  bool m_open = false;
};

}  // namespace

// The version is simply the number of steps, three at present, so adding a step to kMigrations
// raises it without another edit.
int SqliteStore::schemaVersion() { return static_cast<int>(std::size(kMigrations)); }

std::unique_ptr<SqliteStore> SqliteStore::open(const std::filesystem::path& file, std::string& error, Clock now,
                                               int passwordRounds) {
  const std::string name = file.empty() ? std::string(":memory:") : file.string();
  if (!file.empty()) {
    // Password digests and owners' addresses: readable by the server's user
    // only. SQLite gives its -wal and -shm files the database's mode.
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      error = "cannot open " + name;
      return nullptr;
    }
    ::close(fd);
  }
  // The descriptor used to create the file is already closed at this point. That order matters:
  // closing any descriptor of a file drops the POSIX locks the process holds on it, including
  // those SQLite would have taken.
  sqlite3* db = nullptr;
  // NOMUTEX turns off SQLite's own locking of the connection, which leaves m_mutex as the only
  // thing that keeps two threads from using it at once.
  if (sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails; it carries the error message and
    // must still be closed. It is null only when there was no memory for it, and closing null does
    // nothing.
    error = "cannot open " + name + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return nullptr;
  }
  // From here the store owns the connection, so the early returns below close it through the
  // destructor. They read the error message first, while the handle is still alive.
  std::unique_ptr<SqliteStore> store(new SqliteStore(db, std::move(now), passwordRounds));
  sqlite3_busy_timeout(db, 5000);
  if ((!file.empty() && !store->exec("PRAGMA journal_mode=WAL")) || !store->exec("PRAGMA synchronous=NORMAL") ||
      !store->exec("PRAGMA foreign_keys=ON") || !store->exec("PRAGMA secure_delete=ON")) {
    error = name + ": " + sqlite3_errmsg(db);
    return nullptr;
  }
  if (!store->migrate(error)) {
    error = name + ": " + error;
    return nullptr;
  }
  return store;
}

SqliteStore::SqliteStore(sqlite3* db, Clock now, int passwordRounds)
    : m_now(std::move(now)), m_passwordRounds(passwordRounds), m_db(db) {}

SqliteStore::~SqliteStore() {
  // Members are destroyed only after this body, so the statements are finalized by hand first.
  // sqlite3_close() refuses with SQLITE_BUSY while a statement is left, and the connection would
  // leak.
  m_statements.clear();
  sqlite3_close(m_db);
}

bool SqliteStore::exec(const char* sql) {
  // Only for fixed text without values; everything with a value is bound.
  return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The cache is keyed by the address of the text, not by its content. Pass only string literals or
// other text that lives as long as the store: a buffer reused with different SQL would get the old
// statement back. Since a second call with the same literal resets the same Statement, finish with
// one result before preparing that text again. References stay valid while other statements are
// added.
SqliteStore::Statement& SqliteStore::prepare(const char* sql) {
  auto& slot = m_statements[sql];
  if (!slot) slot = std::make_unique<Statement>(m_db, sql);
  slot->reset();
  return *slot;
}

// Registrations, links, mails and login failures are stamped in these whole seconds. Session times
// are milliseconds passed in by the caller, so the two must not be mixed.
int64_t SqliteStore::nowSeconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(m_now().time_since_epoch()).count();
}

bool SqliteStore::migrate(std::string& error) {
  std::lock_guard lock(m_mutex);
  Statement& version = prepare("PRAGMA user_version");
  if (!version.row()) {
    error = sqlite3_errmsg(m_db);
    return false;
  }
  int current = static_cast<int>(version.number(0));
  version.reset();
  if (current > schemaVersion()) {
    error = "written by a newer server (schema " + std::to_string(current) + ", this one knows " +
            std::to_string(schemaVersion()) + ")";
    return false;
  }
  // The version doubles as the index of the next step. A database at version 1 runs kMigrations[1]
  // and is marked 2, then runs kMigrations[2] and is marked 3; a new file starts at 0 and runs
  // them all. The mark is written in the same transaction as its step, so an interrupted upgrade
  // resumes at the first step that did not commit.
  for (; current < schemaVersion(); ++current) {
    Transaction transaction(m_db);
    // user_version takes no bound value; the number is ours, not input.
    const std::string bump = "PRAGMA user_version = " + std::to_string(current + 1);
    if (!transaction.open() || !exec(kMigrations[current]) || !exec(bump.c_str()) || !transaction.commit()) {
      error = "cannot bring the schema to version " + std::to_string(current + 1) + ": " + sqlite3_errmsg(m_db);
      return false;
    }
  }
  return true;
}

bool SqliteStore::importAccounts(const Accounts& accounts, std::string& error) {
  // The import lock is taken before m_mutex and held to the end. It keeps `stored` a true picture
  // of the accounts table while m_mutex is free between reading and writing, so that logins can go
  // on during the slow password work.
  std::lock_guard importLock(m_importMutex);
  std::map<std::string, StoredAccount> stored;
  {
    std::lock_guard lock(m_mutex);
    Statement& all = prepare("SELECT serial, salt, rounds, digest, verdict FROM accounts");
    while (all.row()) {
      const std::string verdict = all.text(4);
      stored[all.text(0)] = {all.text(1), static_cast<int>(all.number(2)), all.text(3),
                             verdict.empty() ? 'L' : verdict[0]};
    }
    all.reset();
  }

  const std::vector<AccountChange> changes = accountChanges(stored, accounts, m_passwordRounds);

  std::lock_guard lock(m_mutex);
  Transaction transaction(m_db);
  bool ok = transaction.open();
  for (const AccountChange& change : changes) {
    if (!ok) break;
    // An account without a digest fails the whole import: the transaction rolls back and the
    // accounts stay as they were.
    if (change.account.digest.empty()) {
      ok = false;
      break;
    }
    ok = prepare(
             "INSERT INTO accounts(serial, salt, rounds, digest, verdict) VALUES(?1, ?2, ?3, ?4, ?5) "
             "ON CONFLICT(serial) DO UPDATE SET salt = ?2, rounds = ?3, digest = ?4, verdict = ?5")
             .bind(1, change.serial)
             .bind(2, change.account.salt)
             .bind(3, int64_t{change.account.rounds})
             .bind(4, change.account.digest)
             .bind(5, std::string_view(&change.account.verdict, 1))
             .run();
  }
  // Serials missing from the new set lose their account. With A and B stored and B and C imported,
  // A is deleted. Only the accounts row goes; a registration of that serial stays, but login() and
  // verdict() start from accounts and no longer find it.
  for (const auto& [serial, account] : stored) {
    if (!ok) break;
    if (!accounts.contains(serial)) ok = prepare("DELETE FROM accounts WHERE serial = ?1").bind(1, serial).run();
  }
  if (!ok || !transaction.commit()) {
    error = std::string("cannot store the accounts: ") + sqlite3_errmsg(m_db);
    return false;
  }
  return true;
}

bool SqliteStore::importRegistrations(std::string_view text, std::vector<std::string>& problems) {
  std::lock_guard lock(m_mutex);
  Transaction transaction(m_db);
  bool ok = transaction.open();
  const int64_t now = nowSeconds();
  forEachOldRegistration(
      text, problems, [&](std::string_view serial, std::string_view token, std::string_view details) {
        // Once one entry has failed, the rest are passed over, and the transaction is rolled back
        // at the end.
        if (!ok) return;
        const bool confirmed = token == "-";
        // Both flags take ?4, so a registration marked "-" arrives with device and address
        // confirmed, and any other with neither. DO NOTHING lets a registration already in the
        // store win, which makes importing the same text twice harmless to newer data.
        Statement& insert = prepare(
            "INSERT INTO registrations(serial, details, email, confirmed, email_confirmed, updated_at) "
            "VALUES(?1, ?2, ?3, ?4, ?4, ?5) ON CONFLICT(serial) DO NOTHING");
        insert.bind(1, serial)
            .bind(2, details)
            .bind(3, emailOfDetails(details))
            .bind(4, int64_t{confirmed})
            .bind(5, now);
        ok = insert.run();
        // sqlite3_changes() is 0 when the insert met an existing row. Without this check, a
        // repeated import would bring back a link for a registration it had just left alone. The
        // table gets the token's digest, not the token.
        if (ok && sqlite3_changes(m_db) == 1 && !confirmed) {
          ok = prepare("INSERT OR REPLACE INTO links(digest, serial, created_at) VALUES(?1, ?2, ?3)")
                   .bind(1, tokenDigest(token))
                   .bind(2, serial)
                   .bind(3, now)
                   .run();
        }
      });
  return ok && transaction.commit();
}

// Touches nothing but its arguments and an atomic counter, so login() can run it without m_mutex
// and a slow digest does not hold up other requests.
std::string SqliteStore::digestOf(std::string_view password, const std::string& salt, int rounds) {
  ++m_passwordDigests;
  return passwordDigest(password, salt, rounds);
}

size_t SqliteStore::recentFailures(std::string_view serial, int64_t since) {
  Statement& count = prepare("SELECT count(*) FROM login_failures WHERE serial = ?1 AND at > ?2");
  // A count that cannot be read counts as the limit reached.
  const size_t failures = count.bind(1, serial).bind(2, since).row() ? static_cast<size_t>(count.number(0)) : SIZE_MAX;
  count.reset();
  return failures;
}

std::optional<Verdict> SqliteStore::login(std::string_view serial, std::string_view password, size_t failuresAllowed) {
  std::optional<StoredAccount> account;
  std::optional<bool> confirmed;
  bool locked = false;
  {
    std::lock_guard lock(m_mutex);
    // The LEFT JOIN keeps accounts that have no registration. `confirmed` then has three states:
    // empty for no registration, false for one still waiting, and true. The column is NOT NULL in
    // its table, so a NULL here can only mean that the row is missing.
    Statement& find = prepare(
        "SELECT a.salt, a.rounds, a.digest, a.verdict, r.confirmed FROM accounts a "
        "LEFT JOIN registrations r ON r.serial = a.serial WHERE a.serial = ?1");
    if (find.bind(1, serial).row()) {
      account = {find.text(0), static_cast<int>(find.number(1)), find.text(2), find.text(3).c_str()[0]};
      if (!find.isNull(4)) confirmed = find.number(4) != 0;
    }
    find.reset();
    if (account) locked = recentFailures(serial, nowSeconds() - kLoginFailureWindow.count()) >= failuresAllowed;
  }
  // One digest whatever the serial: an unknown or locked-out serial is
  // refused in the time a wrong password takes. The comparison's time does
  // not depend on where the first difference lies, nor the digest's on the
  // password's length.
  const StoredAccount dummy{std::string(32, '0'), m_passwordRounds, std::string(), 'L'};
  const StoredAccount& against = account ? *account : dummy;
  const bool good = sameDigest(against.digest, digestOf(password, against.salt, against.rounds));
  if (!account || locked) return std::nullopt;

  // Counted again now: guesses sent at once all passed the first count, and
  // a good one among them must not be let in once the others used up the
  // limit. Only a known serial's failures are kept, at most the limit of
  // them, so guesses at made-up serials add no rows.
  std::lock_guard lock(m_mutex);
  const int64_t since = nowSeconds() - kLoginFailureWindow.count();
  const size_t failures = recentFailures(serial, since);
  // With 5 failures allowed and 4 recorded, suppose two wrong guesses and the right password
  // arrive together and all pass the first count. The first wrong one to get the lock writes the
  // fifth row; after that the right one is refused and the other wrong one adds nothing. Rows at
  // or before `since` no longer count, so deleting them changes no result. A good login does not
  // clear the failures; they leave by age alone.
  if (!good && failures < failuresAllowed) {
    prepare("DELETE FROM login_failures WHERE at <= ?1").bind(1, since).run();
    prepare("INSERT INTO login_failures(serial, at) VALUES(?1, ?2)").bind(1, serial).bind(2, nowSeconds()).run();
  }
  if (!good || failures >= failuresAllowed) return std::nullopt;
  return effectiveVerdict(account->verdict, confirmed);
}

std::optional<Verdict> SqliteStore::verdict(std::string_view serial) {
  std::lock_guard lock(m_mutex);
  Statement& find = prepare(
      "SELECT a.verdict, r.confirmed FROM accounts a LEFT JOIN registrations r ON r.serial = a.serial "
      "WHERE a.serial = ?1");
  if (!find.bind(1, serial).row()) {
    find.reset();
    return std::nullopt;
  }
  std::optional<bool> confirmed;
  if (!find.isNull(1)) confirmed = find.number(1) != 0;
  const Verdict result = effectiveVerdict(find.text(0).c_str()[0], confirmed);
  find.reset();
  return result;
}

// Every return before the commit rolls back, so a refused or failed request leaves no trace, not
// even an attempt. mailQueued is true only together with Stored.
RegistrationResult SqliteStore::registerDevice(const RegistrationRequest& request, size_t perHour, bool& mailQueued) {
  mailQueued = false;
  std::lock_guard lock(m_mutex);
  Transaction transaction(m_db);
  if (!transaction.open()) return RegistrationResult::Failed;
  const int64_t now = nowSeconds();

  Statement& find = prepare(
      "SELECT a.verdict, r.email, r.confirmed FROM accounts a LEFT JOIN registrations r ON r.serial = a.serial "
      "WHERE a.serial = ?1");
  if (!find.bind(1, request.serial).row()) {
    // No row can mean an unknown serial or a read error. done() tells them apart, and it has to be
    // asked before another step changes the result.
    const bool failed = !find.done();
    find.reset();
    return failed ? RegistrationResult::Failed : RegistrationResult::NotRegistrable;
  }
  const char letter = find.text(0).c_str()[0];
  const bool registered = !find.isNull(2);
  const std::string oldEmail = registered ? find.text(1) : std::string();
  // A first registration inherits its state from the account: where the verdict is already List
  // the device starts confirmed, otherwise it waits for the link. Later registrations carry over
  // the state of the stored row, so sending the form again never takes a confirmation away.
  const bool wasConfirmed = registered ? find.number(2) != 0 : verdictOf(letter) == Verdict::List;
  find.reset();
  if (verdictOf(letter) == Verdict::Refused) return RegistrationResult::NotRegistrable;

  // The window is the last 3600 seconds, its far edge excluded. With perHour 3 and attempts at
  // 10:00, 10:10 and 10:20, a request at 10:30 is TooMany; at exactly 11:00 the first no longer
  // counts and the request goes through.
  Statement& attempts = prepare("SELECT count(*) FROM registration_attempts WHERE serial = ?1 AND at > ?2");
  if (!attempts.bind(1, request.serial).bind(2, now - 3600).row()) return RegistrationResult::Failed;
  const auto recent = static_cast<size_t>(attempts.number(0));
  attempts.reset();
  if (recent >= perHour) return RegistrationResult::TooMany;

  // An unconfirmed device gets a new link and mail each time, even for the same address. A
  // confirmed one gets them only when the address differs from the stored one.
  const bool addressChanged = !registered || oldEmail != request.email;
  // A confirmed device keeps its files; its owner confirms only a new
  // address, and that confirms nothing else. An address sent again
  // unchanged keeps whatever link it has open.
  mailQueued = !wasConfirmed || addressChanged;
  // In the CASE, `email` still means the stored address, because SQLite works out all right-hand
  // sides before it assigns any. The same address therefore keeps its email_confirmed, and a
  // different one sets it to 0.
  bool ok = prepare("DELETE FROM registration_attempts WHERE at <= ?1").bind(1, now - 3600).run() &&
            prepare("INSERT INTO registration_attempts(serial, at) VALUES(?1, ?2)")
                .bind(1, request.serial)
                .bind(2, now)
                .run() &&
            prepare(
                "INSERT INTO registrations(serial, details, email, confirmed, email_confirmed, updated_at) "
                "VALUES(?1, ?2, ?3, ?4, 0, ?5) ON CONFLICT(serial) DO UPDATE SET details = ?2, email = ?3, "
                "confirmed = ?4, email_confirmed = CASE WHEN email = ?3 THEN email_confirmed ELSE 0 END, "
                "updated_at = ?5")
                .bind(1, request.serial)
                .bind(2, request.details)
                .bind(3, request.email)
                .bind(4, int64_t{wasConfirmed})
                .bind(5, now)
                .run();
  // Deleting first keeps one open link per serial, so the link in an earlier mail stops working.
  // Link and mail are committed together: no mail goes into the queue without its link in the
  // table.
  if (ok && mailQueued) {
    ok = prepare("DELETE FROM links WHERE serial = ?1").bind(1, request.serial).run() &&
         prepare("INSERT INTO links(digest, serial, created_at) VALUES(?1, ?2, ?3)")
             .bind(1, request.tokenDigest)
             .bind(2, request.serial)
             .bind(3, now)
             .run() &&
         prepare("INSERT INTO mails(serial, name, text, queued_at) VALUES(?1, ?2, ?3, ?4)")
             .bind(1, request.serial)
             .bind(2, request.mailName)
             .bind(3, request.mailText)
             .bind(4, now)
             .run();
  }
  // The flag was set before the writes, so it is taken back here; the mail it announced has been
  // rolled back.
  if (!ok || !transaction.commit()) {
    mailQueued = false;
    return RegistrationResult::Failed;
  }
  return RegistrationResult::Stored;
}

std::optional<std::string> SqliteStore::confirm(std::string_view digest) {
  std::lock_guard lock(m_mutex);
  Transaction transaction(m_db);
  if (!transaction.open()) return std::nullopt;
  Statement& find = prepare("SELECT serial FROM links WHERE digest = ?1");
  if (!find.bind(1, digest).row()) {
    find.reset();
    return std::nullopt;
  }
  std::string serial = find.text(0);
  find.reset();
  // Removing the link makes it work only once, and doing so in the same transaction as the update
  // means a failed update leaves it usable. Both flags are set: for a device that was already
  // confirmed, only the one for the address really changes.
  const bool ok = prepare("DELETE FROM links WHERE digest = ?1").bind(1, digest).run() &&
                  prepare(
                      "UPDATE registrations SET confirmed = 1, email_confirmed = 1, updated_at = ?2 "
                      "WHERE serial = ?1")
                      .bind(1, serial)
                      .bind(2, nowSeconds())
                      .run();
  if (!ok || !transaction.commit()) return std::nullopt;
  return serial;
}

// Looks without using the link up; only confirm() does that. A read error also gives false.
bool SqliteStore::linkOpen(std::string_view digest) {
  std::lock_guard lock(m_mutex);
  Statement& find = prepare("SELECT 1 FROM links WHERE digest = ?1");
  const bool open = find.bind(1, digest).row();
  find.reset();
  return open;
}

std::optional<std::string> SqliteStore::details(std::string_view serial) {
  std::lock_guard lock(m_mutex);
  Statement& find = prepare("SELECT details FROM registrations WHERE serial = ?1");
  if (!find.bind(1, serial).row()) {
    find.reset();
    return std::nullopt;
  }
  std::string result = find.text(0);
  find.reset();
  return result;
}

// Returns copies, oldest first, so the caller can send them without holding the lock. A mail keeps
// appearing here until markMailSent() is called for it.
std::vector<QueuedMail> SqliteStore::queuedMails() {
  std::lock_guard lock(m_mutex);
  std::vector<QueuedMail> mails;
  Statement& all = prepare("SELECT id, name, text FROM mails WHERE sent_at IS NULL ORDER BY id");
  while (all.row()) mails.push_back({all.number(0), all.text(1), all.text(2)});
  all.reset();
  return mails;
}

bool SqliteStore::markMailSent(int64_t id) {
  std::lock_guard lock(m_mutex);
  // The sent_at condition makes this a one-time change: an unknown id or a mail already marked
  // changes no row and gives false. The row itself stays, with its text emptied.
  const bool marked = prepare("UPDATE mails SET sent_at = ?2, text = '' WHERE id = ?1 AND sent_at IS NULL")
                          .bind(1, id)
                          .bind(2, nowSeconds())
                          .run() &&
                      sqlite3_changes(m_db) == 1;
  // The text held a live link. secure_delete zeroes what the database file
  // no longer uses; the log's older copy of the page goes with a checkpoint
  // that empties it (mails are few, so is the cost). Best effort: with a
  // reader in the way the next one does it.
  if (marked) exec("PRAGMA wal_checkpoint(TRUNCATE)");
  return marked;
}

std::optional<int64_t> SqliteStore::keepListing(std::string_view digest, std::string_view content) {
  std::lock_guard lock(m_mutex);
  Transaction transaction(m_db);
  if (!transaction.open() ||
      !prepare("INSERT INTO listings(digest, content) VALUES(?1, ?2) ON CONFLICT(digest) DO NOTHING")
           .bind(1, digest)
           .bindBlob(2, content)
           .run()) {
    return std::nullopt;
  }
  // The id is looked up by digest because the insert may have done nothing: when the same listing
  // is already stored, its existing id is returned. A listing that no session uses yet is removed
  // by the next createSession() that succeeds, whoever calls it, so the number should be used
  // soon.
  Statement& find = prepare("SELECT id FROM listings WHERE digest = ?1");
  if (!find.bind(1, digest).row()) {
    find.reset();
    return std::nullopt;
  }
  const int64_t number = find.number(0);
  find.reset();
  if (!transaction.commit()) return std::nullopt;
  return number;
}

std::optional<std::string> SqliteStore::listing(int64_t number) {
  std::lock_guard lock(m_mutex);
  Statement& find = prepare("SELECT content FROM listings WHERE id = ?1");
  if (!find.bind(1, number).row()) {
    find.reset();
    return std::nullopt;
  }
  std::string content = find.blob(0);
  find.reset();
  return content;
}

std::vector<int64_t> SqliteStore::listingNumbers() {
  std::lock_guard lock(m_mutex);
  std::vector<int64_t> numbers;
  Statement& all = prepare("SELECT id FROM listings");
  while (all.row()) numbers.push_back(all.number(0));
  all.reset();
  return numbers;
}

// Makes room for one more session and does not just trim to the limit. With limit 3 and 5 sessions
// live, it ends 5 - 3 + 1 = 3, leaving 2, and the coming insert makes 3 again. An empty serial
// means all sessions; the drop statement still takes its count as ?2. The caller holds m_mutex and
// an open transaction.
bool SqliteStore::dropLeastRecent(const char* countSql, const char* dropSql, std::string_view serial, size_t limit) {
  Statement& count = prepare(countSql);
  if (!serial.empty()) count.bind(1, serial);
  if (!count.row()) return false;
  const auto live = static_cast<size_t>(count.number(0));
  count.reset();
  if (live < limit) return true;
  Statement& drop = prepare(dropSql);
  if (!serial.empty()) drop.bind(1, serial);
  return drop.bind(2, static_cast<int64_t>(live - limit + 1)).run();
}

SessionStart SqliteStore::createSession(std::string_view digest, const StoredSession& session, int64_t nowMs,
                                        const SessionLimits& limits) {
  std::lock_guard lock(m_mutex);
  Transaction transaction(m_db);
  if (!transaction.open()) return SessionStart::Failed;
  // Number 0 stands for no listing. The listing may have been cleared away since keepListing()
  // returned its number; ListingGone reports that case separately from a database error.
  if (session.listing != 0) {
    Statement& find = prepare("SELECT 1 FROM listings WHERE id = ?1");
    const bool kept = find.bind(1, session.listing).row();
    const bool failed = !kept && !find.done();
    find.reset();
    if (!kept) return failed ? SessionStart::Failed : SessionStart::ListingGone;
  }
  // Bound here but run later, after expired and surplus sessions have gone. It must still run
  // before the cleanup of listings: until this row exists nothing may refer to its listing, which
  // would be deleted and the insert then refused by the foreign key. Both limits are raised to at
  // least 1, so a limit of 0 still lets the new session in.
  Statement& insert =
      prepare("INSERT INTO sessions(digest, serial, listing, last_used, vals) VALUES(?1, ?2, ?3, ?4, ?5)");
  insert.bind(1, digest).bind(2, session.serial).bind(4, nowMs).bindBlob(5, encodeValues(session.values));
  // Left unbound, ?3 is NULL, which the foreign key accepts; a stored 0 would have to match a
  // listing.
  if (session.listing != 0) insert.bind(3, session.listing);
  // The serial's limit first: ending its own oldest login may leave the
  // store with room, so that nobody else's login ends for it.
  const bool ok =
      prepare("DELETE FROM sessions WHERE last_used <= ?1").bind(1, nowMs - limits.idleMs).run() &&
      dropLeastRecent("SELECT count(*) FROM sessions WHERE serial = ?1",
                      "DELETE FROM sessions WHERE digest IN "
                      "(SELECT digest FROM sessions WHERE serial = ?1 ORDER BY last_used LIMIT ?2)",
                      session.serial, std::max<size_t>(limits.perSerial, 1)) &&
      dropLeastRecent("SELECT count(*) FROM sessions",
                      "DELETE FROM sessions WHERE digest IN "
                      "(SELECT digest FROM sessions ORDER BY last_used LIMIT ?2)",
                      {}, std::max<size_t>(limits.capacity, 1)) &&
      insert.run() &&
      prepare("DELETE FROM listings WHERE NOT EXISTS (SELECT 1 FROM sessions WHERE sessions.listing = listings.id)")
          .run();
  if (!ok || !transaction.commit()) return SessionStart::Failed;
  return SessionStart::Started;
}

std::optional<StoredSession> SqliteStore::touchSession(std::string_view digest, int64_t nowMs, int64_t idleMs,
                                                       int64_t touchMs) {
  std::lock_guard lock(m_mutex);
  Statement& find = prepare("SELECT serial, listing, last_used, vals FROM sessions WHERE digest = ?1");
  if (!find.bind(1, digest).row()) {
    find.reset();
    return std::nullopt;
  }
  const int64_t lastUsed = find.number(2);
  auto values = decodeValues(find.blob(3));
  std::optional<StoredSession> session;
  // The columns are copied before the reset below invalidates them. A NULL listing reads as 0,
  // matching createSession(). An idle time of exactly idleMs counts as expired, as it does in
  // liveSessions() and in createSession()'s cleanup. The expired row is not deleted here.
  if (nowMs - lastUsed < idleMs && values) session = StoredSession{find.text(0), find.number(1), std::move(*values)};
  find.reset();
  // A get.php for every file of a run: the mark is written at most once a
  // `touchMs`, so that a run of small files is not a run of writes.
  if (session && nowMs - lastUsed >= touchMs &&
      !prepare("UPDATE sessions SET last_used = ?2 WHERE digest = ?1").bind(1, digest).bind(2, nowMs).run()) {
    return std::nullopt;
  }
  // The stored time can lag behind the real last use by almost touchMs. With touchMs at 60000 and
  // a mark at 0, requests at 20000 and 59000 write nothing and one at 60000 does; if 59000 was the
  // last, the session expires idleMs after 0. Keep touchMs well below idleMs.
  return session;
}

bool SqliteStore::changeSessionValues(std::string_view digest, int64_t nowMs, int64_t idleMs,
                                      const std::function<void(std::map<std::string, std::string>&)>& change) {
  std::lock_guard lock(m_mutex);
  Transaction transaction(m_db);
  if (!transaction.open()) return false;
  Statement& find = prepare("SELECT last_used, vals FROM sessions WHERE digest = ?1");
  if (!find.bind(1, digest).row()) {
    find.reset();
    return false;
  }
  const bool live = nowMs - find.number(0) < idleMs;
  auto values = decodeValues(find.blob(1));
  find.reset();
  if (!live || !values) return false;
  // The callback runs with m_mutex held and a transaction open. It must not call back into this
  // store, since the mutex is not recursive, and it should be quick. It edits a decoded copy, so
  // nothing is stored unless the update and the commit succeed. last_used is not moved.
  change(*values);
  return prepare("UPDATE sessions SET vals = ?2 WHERE digest = ?1")
             .bind(1, digest)
             .bindBlob(2, encodeValues(*values))
             .run() &&
         transaction.commit();
}

// True only if a session was really removed. Its listing stays until a later createSession()
// clears the unused ones.
bool SqliteStore::endSession(std::string_view digest) {
  std::lock_guard lock(m_mutex);
  return prepare("DELETE FROM sessions WHERE digest = ?1").bind(1, digest).run() && sqlite3_changes(m_db) == 1;
}

size_t SqliteStore::liveSessions(int64_t nowMs, int64_t idleMs) {
  std::lock_guard lock(m_mutex);
  Statement& count = prepare("SELECT count(*) FROM sessions WHERE last_used > ?1");
  // A failed count is reported as 0, so this figure cannot tell an empty store from an unreadable
  // one; healthy() can.
  const size_t live = count.bind(1, nowMs - idleMs).row() ? static_cast<size_t>(count.number(0)) : 0;
  count.reset();
  return live;
}

bool SqliteStore::healthy() {
  std::lock_guard lock(m_mutex);
  // count(*) yields a row even for an empty table, so a store without accounts is still healthy;
  // only a failure to prepare or read gives false.
  Statement& probe = prepare("SELECT count(*) FROM accounts");
  const bool ok = probe.row();
  probe.reset();
  return ok;
}

}  // namespace server
