/*
 * Mirrors a text file of registrations in a map. The constructor loads the map; after that
 * record() and confirm() each change a copy under m_mutex, pass it to save() and move it into
 * m_entries only once the write succeeded. A failed write therefore leaves the registrations in
 * memory as they were.
 */
#include "server/registration_book.h"

#include <openssl/crypto.h>

#include "platform/atomic_file.h"
#include "server/text_lines.h"

namespace server {

RegistrationBook::RegistrationBook(std::filesystem::path file, std::vector<std::string>& problems)
    : m_file(std::move(file)) {
  const auto text = readWholeFile(m_file.string());
  if (!text) return;
  forEachLine(*text, [&](int number, std::string_view line) {
    if (line.empty()) return;
    const size_t first = line.find(' ');
    const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || first == 0) {
      problems.push_back("line " + std::to_string(number) + ": expected <serial> <token> <details>");
      return;
    }
    // Only the first two spaces split the line, so details may hold more: in "1001 ab12 name=41"
    // first is 4 and second is 9, which gives the token "ab12".
    std::string token(line.substr(first + 1, second - first - 1));
    if (token == "-") token.clear();
    m_entries[std::string(line.substr(0, first))] = {std::move(token), std::string(line.substr(second + 1))};
  });
}

bool RegistrationBook::save(const std::map<std::string, Entry, std::less<>>& entries) const {
  std::string text;
  for (const auto& [serial, entry] : entries) {
    text += serial + " " + (entry.token.empty() ? "-" : entry.token) + " " + entry.details + "\n";
  }
  return platform::replaceFileAtomically(m_file, text);
}

bool RegistrationBook::record(const std::string& serial, const std::string& token, const std::string& details) {
  std::lock_guard lock(m_mutex);
  auto entries = m_entries;
  entries[serial] = {token, details};
  if (!save(entries)) return false;
  m_entries = std::move(entries);
  return true;
}

std::optional<std::string> RegistrationBook::confirm(std::string_view token) {
  // Confirmed entries hold an empty token, so an empty argument would match one of them.
  if (token.empty()) return std::nullopt;
  std::lock_guard lock(m_mutex);
  for (const auto& [serial, entry] : m_entries) {
    // CRYPTO_memcmp reads token.size() bytes from both sides, so the sizes must agree first.
    if (entry.token.size() != token.size() || CRYPTO_memcmp(entry.token.data(), token.data(), token.size()) != 0) {
      continue;
    }
    auto entries = m_entries;
    entries[serial].token.clear();
    if (!save(entries)) return std::nullopt;
    // serial refers to a key inside m_entries, which the next line replaces, so it is copied
    // first.
    std::string confirmed = serial;
    m_entries = std::move(entries);
    return confirmed;
  }
  return std::nullopt;
}

std::optional<std::string> RegistrationBook::details(std::string_view serial) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_entries.find(serial);
  if (it == m_entries.end()) return std::nullopt;
  return it->second.details;
}

}  // namespace server
