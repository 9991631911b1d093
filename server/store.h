#pragma once
// Where the server keeps what must outlive a request: the accounts (as the
// accounts file last gave them), registrations with their confirmation
// tokens, the confirmation mails waiting to go out, and the logins in
// progress, so that a restart does not cut a running update. The scripts see only
// this interface; SqliteStore is the one for a single machine, PostgresStore
// the one several instances share (store_open.h picks by --store).
//
// Every call is one transaction: two requests that change one device at once
// each see the other's result whole or not at all.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/accounts.h"

namespace server {

struct RegistrationRequest {
  std::string serial;
  std::string details;      // the fields as the device sent them, name=HEX&...
  std::string email;        // decoded, compared to decide whether a mail goes out
  std::string tokenDigest;  // tokenDigest() of the new link's token
  std::string mailName;     // the message's file name in the mail folder
  std::string mailText;     // the message, its link included
};

enum class RegistrationResult {
  Stored,          // kept; a mail was queued only when the address needs confirming
  NotRegistrable,  // unknown or disabled account
  TooMany,         // the serial's registrations of the last hour used up
  Failed,          // the store could not be written
};

struct QueuedMail {
  int64_t id = 0;
  std::string name;
  std::string text;
};

// A login as the store keeps it (session_store.h builds on this). Sessions
// are found by the SHA-256 of their id, never the id itself: a copy of the
// store must not let anyone take over a login.
struct StoredSession {
  std::string serial;
  // The listing the device was sent (keepListing), 0 for none.
  int64_t listing = 0;
  std::map<std::string, std::string> values;
};

struct SessionLimits {
  int64_t idleMs = 0;  // a session unused this long has ended
  size_t capacity = 1;
  size_t perSerial = 1;
};

enum class SessionStart {
  Started,
  ListingGone,  // the listing was dropped meanwhile; keep it again and retry
  Failed,
};

// How long a failed login counts against its serial (Store::login).
inline constexpr std::chrono::seconds kLoginFailureWindow{600};

class Store {
 public:
  virtual ~Store() = default;

  // Makes the store's accounts those of `accounts`: new ones added, changed
  // passwords and verdicts taken, accounts no longer listed removed.
  // Registrations are kept. False, with `error` set and nothing changed,
  // when the store cannot be written.
  virtual bool importAccounts(const Accounts& accounts, std::string& error) = 0;
  // The registrations of an older server's text file (lines "<serial>
  // <token or -> <details>"), for serials the store holds none of yet.
  virtual bool importRegistrations(std::string_view text, std::vector<std::string>& problems) = 0;

  // The verdict the update check answers when serial and password match:
  // the account's own letter until the device registers, then P until the
  // owner confirms, then the file list (I, a disabled account, always wins).
  // Nothing when they do not match, and, whatever the password, when the
  // serial has had `failuresAllowed` failed logins in the last
  // kLoginFailureWindow (a device sends its one stored password once a run;
  // a guesser sends many); a good login counts for nothing and clears
  // nothing. Failures are kept in the store, so the limit holds across
  // every server sharing it. Every call costs one password digest, so an
  // unknown serial is refused in the time a wrong password takes.
  virtual std::optional<Verdict> login(std::string_view serial, std::string_view password, size_t failuresAllowed) = 0;
  // The same verdict without a password; nothing for an unknown serial.
  virtual std::optional<Verdict> verdict(std::string_view serial) = 0;

  // Keeps a device's details. A device that gets its files stays so; a mail
  // (with `tokenDigest` as its open link, replacing any earlier one) is
  // queued when the device is not confirmed yet or its address changed. At
  // most `perHour` registrations of one serial in any hour are taken.
  virtual RegistrationResult registerDevice(const RegistrationRequest& request, size_t perHour, bool& mailQueued) = 0;
  // Uses up the open link whose token has `tokenDigest`: the device (or its
  // new address) is confirmed. The serial; nothing for an unknown or used
  // link.
  virtual std::optional<std::string> confirm(std::string_view tokenDigest) = 0;
  // Whether a link with `tokenDigest` is open, without using it up.
  virtual bool linkOpen(std::string_view tokenDigest) = 0;
  // The details kept for `serial`; nothing when it never registered.
  virtual std::optional<std::string> details(std::string_view serial) = 0;

  // Mails not delivered yet, oldest first; and one marked delivered, after
  // which its text (which holds a live link) is no longer kept.
  virtual std::vector<QueuedMail> queuedMails() = 0;
  virtual bool markMailSent(int64_t id) = 0;

  // Keeps a listing (listing_codec.h) once, however many logins were sent
  // it: its number, the same for the same `digest` (of `content`).
  virtual std::optional<int64_t> keepListing(std::string_view digest, std::string_view content) = 0;
  // The content of listing `number`; nothing when it is not kept.
  virtual std::optional<std::string> listing(int64_t number) = 0;
  // The numbers of the listings kept: those some session still names.
  virtual std::vector<int64_t> listingNumbers() = 0;

  // Starts the session `digest` at `nowMs` (milliseconds of the system
  // clock). Sessions idle for `limits.idleMs` end first; then, while the
  // serial or the whole store is at its limit, the least recently used of
  // them. Listings no session names any more are dropped.
  virtual SessionStart createSession(std::string_view digest, const StoredSession& session, int64_t nowMs,
                                     const SessionLimits& limits) = 0;
  // The live session `digest`; its last use becomes `nowMs` unless it was
  // marked less than `touchMs` ago. Nothing when there is none or it has
  // been idle for `idleMs`.
  virtual std::optional<StoredSession> touchSession(std::string_view digest, int64_t nowMs, int64_t idleMs,
                                                    int64_t touchMs) = 0;
  // Runs `change` on the live session's values and keeps the result, in one
  // transaction; `change` must not call back into the store. False when
  // there is no such live session.
  virtual bool changeSessionValues(std::string_view digest, int64_t nowMs, int64_t idleMs,
                                   const std::function<void(std::map<std::string, std::string>&)>& change) = 0;
  // Ends the session; false when there was none.
  virtual bool endSession(std::string_view digest) = 0;
  // Sessions used less than `idleMs` before `nowMs`.
  virtual size_t liveSessions(int64_t nowMs, int64_t idleMs) = 0;

  // The store answers a query.
  virtual bool healthy() = 0;
};

// The hex SHA-256 of a link token or a session id: the store keeps this,
// never the token, so a copy of the store confirms nothing and opens no
// login.
std::string tokenDigest(std::string_view token);

// 32 lower-case hex digits from OpenSSL's random generator, for session ids,
// link tokens and password salts; nothing when it has none to give.
std::optional<std::string> randomHex();

}  // namespace server
