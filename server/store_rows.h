#pragma once
// What every Store keeps in its rows and how it reads them back, whatever
// the database: password digests, verdict letters, the address in a
// registration, a session's values as one column, and what an accounts file
// read in changes. Both stores use these, so a device's row means the same
// in SQLite and in PostgreSQL.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/accounts.h"

namespace server {

struct StoredAccount {
  std::string salt;
  int rounds = 0;
  std::string digest;
  char verdict = 'L';
};

// The salted PBKDF2-HMAC-SHA256 of `password` as hex; empty on failure.
std::string passwordDigest(std::string_view password, const std::string& saltHex, int rounds);
// A comparison whose time does not depend on where the first difference
// lies; false when either is empty.
bool sameDigest(const std::string& a, const std::string& b);

char letterOf(Verdict verdict);
Verdict verdictOf(char letter);
// The account's letter, then what its registration made of it (nothing:
// never registered; else whether it is confirmed).
Verdict effectiveVerdict(char fileLetter, std::optional<bool> registeredConfirmed);

// A session's values as one column: "<length>:<bytes>" for each key and each
// value, so that any bytes survive; and back, nothing when `bytes` is not
// what encodeValues wrote.
std::string encodeValues(const std::map<std::string, std::string>& values);
std::optional<std::map<std::string, std::string>> decodeValues(std::string_view bytes);

// Visits the lines of an older server's registrations file ("<serial>
// <token or -> <details>"); lines that cannot be read are described in
// `problems`.
void forEachOldRegistration(
    std::string_view text, std::vector<std::string>& problems,
    const std::function<void(std::string_view serial, std::string_view token, std::string_view details)>& visit);

struct AccountChange {
  std::string serial;
  StoredAccount account;  // an empty digest: no salt or digest could be had
};
// What `accounts` changes in the `stored` ones: new and changed accounts
// (a password that still matches keeps its salt and digest). Computed
// outside any lock of a store: an import of many accounts must not keep
// logins waiting.
std::vector<AccountChange> accountChanges(const std::map<std::string, StoredAccount>& stored, const Accounts& accounts,
                                          int passwordRounds);

}  // namespace server
