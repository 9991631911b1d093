#pragma once
// Where the server keeps what must outlive a request: the accounts (as the
// accounts file last gave them), registrations with their confirmation
// tokens, and the confirmation mails waiting to go out. The scripts see only
// this interface; SqliteStore is the one for a single machine, and a store
// shared by several instances (PostgreSQL) would be one more class behind it.
//
// Every call is one transaction: two requests that change one device at once
// each see the other's result whole or not at all.

#include <cstddef>
#include <cstdint>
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
  // Nothing when they do not match.
  virtual std::optional<Verdict> login(std::string_view serial, std::string_view password) = 0;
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

  // The store answers a query.
  virtual bool healthy() = 0;
};

// The hex SHA-256 of a link token: the store keeps this, never the token, so
// a copy of the store confirms nothing.
std::string tokenDigest(std::string_view token);

}  // namespace server
