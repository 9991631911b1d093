#include "server/accounts.h"

#include <openssl/crypto.h>

#include "platform/atomic_file.h"
#include "server/text_lines.h"

namespace server {

Accounts Accounts::parse(std::string_view text, std::vector<std::string>& problems) {
  Accounts accounts;
  forEachLine(text, [&](int number, std::string_view line) {
    accounts.m_lines.emplace_back(line);
    const auto problem = [&](const std::string& what) {
      problems.push_back("line " + std::to_string(number) + ": " + what);
    };
    if (line.empty() || line.front() == '#') return;

    Verdict verdict = Verdict::List;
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

    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      problem("expected <serial>:<password>");
      return;
    }
    const std::string serial(line.substr(0, colon));
    Entry entry{{std::string(line.substr(colon + 1)), verdict}, accounts.m_lines.size() - 1};
    if (!accounts.m_accounts.emplace(serial, std::move(entry)).second) {
      // Never echo the line: it holds a password.
      problem("second account for serial " + serial + " ignored");
    }
  });
  return accounts;
}

std::optional<Accounts> Accounts::load(const std::filesystem::path& file, std::vector<std::string>& problems) {
  const auto text = readWholeFile(file.string());
  if (!text) return std::nullopt;
  Accounts accounts = parse(*text, problems);
  accounts.m_file = file;
  return accounts;
}

std::optional<Account> Accounts::authenticate(std::string_view serial, std::string_view password) const {
  std::lock_guard lock(*m_mutex);
  const auto it = m_accounts.find(serial);
  if (it == m_accounts.end()) return std::nullopt;
  const std::string& expected = it->second.account.password;
  // A comparison whose time does not depend on where the first difference
  // lies, so the password cannot be guessed byte by byte from reply times.
  if (expected.size() != password.size() || CRYPTO_memcmp(expected.data(), password.data(), password.size()) != 0) {
    return std::nullopt;
  }
  return it->second.account;
}

std::optional<Verdict> Accounts::verdict(std::string_view serial) const {
  std::lock_guard lock(*m_mutex);
  const auto it = m_accounts.find(serial);
  if (it == m_accounts.end()) return std::nullopt;
  return it->second.account.verdict;
}

std::string Accounts::lineOf(std::string_view serial, const Account& account) {
  std::string line;
  if (account.verdict != Verdict::List) line = std::string(1, static_cast<char>(account.verdict)) + " ";
  return line + std::string(serial) + ":" + account.password;
}

bool Accounts::changeVerdict(std::string_view serial, Verdict from, Verdict to) {
  std::lock_guard lock(*m_mutex);
  const auto it = m_accounts.find(serial);
  if (it == m_accounts.end() || it->second.account.verdict != from) return false;
  Account changed = it->second.account;
  changed.verdict = to;
  if (!m_file.empty()) {
    std::vector<std::string> lines = m_lines;
    lines[it->second.line] = lineOf(serial, changed);
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    if (!platform::replaceFileAtomically(m_file, text)) return false;
    m_lines = std::move(lines);
  }
  it->second.account = std::move(changed);
  return true;
}

}  // namespace server
