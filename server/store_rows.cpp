/*
 * Turns accounts, secrets and session values into the text that store rows hold, and reads them
 * back. Passwords go through a salted, slow digest, while tokens get a plain SHA-256, so that a
 * row can be found by the digest alone. An accounts import compares each listed password with its
 * stored digest and yields only the rows to write. The functions keep no state between calls, and
 * failures come back as empty results that callers must check.
 */
#include "server/store_rows.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>

#include "platform/hex.h"
#include "server/store.h"
#include "server/text_lines.h"

namespace server {

std::string tokenDigest(std::string_view token) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest.data());
  return platform::hexEncode(digest.data(), digest.size());
}

std::optional<std::string> randomHex() {
  std::array<unsigned char, 16> bytes{};
  // RAND_bytes returns 1 only on success; with any other result the buffer must not be used as
  // random. 16 bytes give the 32 digits.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  return platform::hexEncode(bytes.data(), bytes.size());
}
// The salt is fed in as its hex characters, not decoded to bytes. Decoding it here would make the
// digests already stored stop matching.
std::string passwordDigest(std::string_view password, const std::string& saltHex, int rounds) {
  std::array<unsigned char, 32> out{};
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(saltHex.data()), static_cast<int>(saltHex.size()),
                        rounds, EVP_sha256(), static_cast<int>(out.size()), out.data()) != 1) {
    return {};
  }
  return platform::hexEncode(out.data(), out.size());
}

// The empty check keeps a failed passwordDigest from matching a row whose digest is also empty.
// CRYPTO_memcmp reads the same length from both, so sizes are compared first.
bool sameDigest(const std::string& a, const std::string& b) {
  return !a.empty() && a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

char letterOf(Verdict verdict) { return static_cast<char>(verdict); }

Verdict verdictOf(char letter) {
  switch (letter) {
    case 'U':
      return Verdict::Unregistered;
    case 'P':
      return Verdict::Unconfirmed;
    case 'I':
      return Verdict::Refused;
    default:
      return Verdict::List;
  }
}

// For example, 'U' with a confirmed registration gives List and with an open one Unconfirmed,
// while 'I' stays Refused in both cases.
Verdict effectiveVerdict(char fileLetter, std::optional<bool> registeredConfirmed) {
  const Verdict own = verdictOf(fileLetter);
  if (own == Verdict::Refused || !registeredConfirmed) return own;
  return *registeredConfirmed ? Verdict::List : Verdict::Unconfirmed;
}

// {"a": "xyz"} becomes "1:a3:xyz".
std::string encodeValues(const std::map<std::string, std::string>& values) {
  std::string bytes;
  for (const auto& [key, value] : values) {
    for (const std::string* part : {&key, &value}) {
      bytes += std::to_string(part->size());
      bytes += ':';
      bytes += *part;
    }
  }
  return bytes;
}

std::optional<std::map<std::string, std::string>> decodeValues(std::string_view bytes) {
  const auto next = [&bytes]() -> std::optional<std::string> {
    const size_t colon = bytes.find(':');
    // At most nine digits, so the length cannot overflow.
    if (colon == 0 || colon == std::string_view::npos || colon > 9) return std::nullopt;
    size_t length = 0;
    for (char c : bytes.substr(0, colon)) {
      if (c < '0' || c > '9') return std::nullopt;
      length = length * 10 + static_cast<size_t>(c - '0');
    }
    bytes.remove_prefix(colon + 1);
    if (bytes.size() < length) return std::nullopt;
    std::string part(bytes.substr(0, length));
    bytes.remove_prefix(length);
    return part;
  };
  std::map<std::string, std::string> values;
  while (!bytes.empty()) {
    auto key = next();
    // A key without a value makes the whole column unreadable, not just that pair.
    auto value = key ? next() : std::nullopt;
    if (!value) return std::nullopt;
    values[std::move(*key)] = std::move(*value);
  }
  return values;
}

void forEachOldRegistration(
    std::string_view text, std::vector<std::string>& problems,
    const std::function<void(std::string_view serial, std::string_view token, std::string_view details)>& visit) {
  forEachLine(text, [&](int number, std::string_view line) {
    if (line.empty()) return;
    const size_t first = line.find(' ');
    const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || first == 0) {
      problems.push_back("line " + std::to_string(number) + ": expected <serial> <token> <details>");
      return;
    }
    // Only the first two spaces separate fields; later ones stay in the details.
    visit(line.substr(0, first), line.substr(first + 1, second - first - 1), line.substr(second + 1));
  });
}

std::vector<AccountChange> accountChanges(const std::map<std::string, StoredAccount>& stored, const Accounts& accounts,
                                          int passwordRounds) {
  std::vector<AccountChange> changes;
  accounts.forEach([&](const std::string& serial, const Account& account) {
    const auto old = stored.find(serial);
    StoredAccount next;
    next.verdict = letterOf(account.verdict);
    // The given password is digested with the row's own salt and rounds, the only way to compare
    // it. A match keeps all three, so a new `passwordRounds` reaches an account only when its
    // password changes.
    if (old != stored.end() &&
        sameDigest(old->second.digest, passwordDigest(account.password, old->second.salt, old->second.rounds))) {
      if (old->second.verdict == next.verdict) return;
      next.salt = old->second.salt;
      next.rounds = old->second.rounds;
      next.digest = old->second.digest;
    } else if (const auto salt = randomHex()) {
      next.salt = *salt;
      next.rounds = passwordRounds;
      next.digest = passwordDigest(account.password, next.salt, next.rounds);
    }
    changes.push_back({serial, std::move(next)});
  });
  return changes;
}

}  // namespace server
