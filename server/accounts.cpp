/*
 * Turns the account text into a map from serial to password and verdict, and answers logins and
 * lookups from that map. load() hands a file's text to parse(), which describes each unusable line
 * and goes on with the next.
 */
#include "server/accounts.h"

#include <openssl/crypto.h>

#include "server/text_lines.h"

namespace server {

Accounts Accounts::parse(std::string_view text, std::vector<std::string>& problems) {
  Accounts accounts;
  forEachLine(text, [&](int number, std::string_view line) {
    const auto problem = [&](const std::string& what) {
      problems.push_back("line " + std::to_string(number) + ": " + what);
    };
    if (line.empty() || line.front() == '#') return;

    Verdict verdict = Verdict::List;
    // "U 123:pw" gives Unregistered and leaves "123:pw" for the split below; "123:pw" has no blank
    // in second place and keeps the verdict List.
    if (line.size() > 2 && line[1] == ' ') {
      switch (line[0]) {
        case 'U':
          verdict = Verdict::Unregistered;
          break;
        case 'P':
          verdict = Verdict::Unconfirmed;
          break;
        case 'I':
          verdict = Verdict::Refused;
          break;
        default:
          problem("unknown verdict (use U, P or I)");
          return;
      }
      line.remove_prefix(2);
    }

    // Only the first colon splits, so "123:a:b" is serial 123 with the password "a:b".
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      problem("expected <serial>:<password>");
      return;
    }
    const std::string serial(line.substr(0, colon));
    // emplace leaves an existing entry alone, so the first account of a serial stands.
    if (!accounts.m_accounts.emplace(serial, Account{std::string(line.substr(colon + 1)), verdict}).second) {
      // Never echo the line: it holds a password.
      problem("second account for serial " + serial + " ignored");
    }
  });
  return accounts;
}

std::optional<Accounts> Accounts::load(const std::filesystem::path& file, std::vector<std::string>& problems) {
  const auto text = readWholeFile(file.string());
  if (!text) return std::nullopt;
  return parse(*text, problems);
}

std::optional<Account> Accounts::authenticate(std::string_view serial, std::string_view password) const {
  const auto it = m_accounts.find(serial);
  if (it == m_accounts.end()) return std::nullopt;
  // The sizes are compared first because CRYPTO_memcmp reads the same count from both sides.
  const std::string& expected = it->second.password;
  // A comparison whose time does not depend on where the first difference
  // lies, so the password cannot be guessed byte by byte from reply times.
  if (expected.size() != password.size() || CRYPTO_memcmp(expected.data(), password.data(), password.size()) != 0) {
    return std::nullopt;
  }
  // The verdict is not judged here: a Refused account with the right password is returned too, and
  // the caller has to look at it.
  return it->second;
}

std::optional<Verdict> Accounts::verdict(std::string_view serial) const {
  const auto it = m_accounts.find(serial);
  if (it == m_accounts.end()) return std::nullopt;
  return it->second.verdict;
}

}  // namespace server
