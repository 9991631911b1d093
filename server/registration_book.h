#pragma once
// The registrations the server received, with the single-use token of each
// confirmation link. Text, one registration a line:
//
//   <serial> <token, or - once confirmed> <name=HEX&company=HEX&...>
//
// the details exactly as the device sent them. Every change rewrites the file
// atomically, so registrations and open links survive a restart.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

class RegistrationBook {
 public:
  // Reads `file` when it exists; lines that cannot be used are skipped and
  // described in `problems`.
  RegistrationBook(std::filesystem::path file, std::vector<std::string>& problems);

  // Keeps `details` for `serial` with a new link token, which replaces any
  // earlier one of the serial. False when the file cannot be written.
  bool record(const std::string& serial, const std::string& token, const std::string& details);
  // The serial whose open link has `token`; the link is used up. Nothing for
  // an unknown or used token, or when the file cannot be written.
  std::optional<std::string> confirm(std::string_view token);
  // The details kept for `serial`; nothing when it never registered.
  std::optional<std::string> details(std::string_view serial) const;

 private:
  struct Entry {
    std::string token;  // empty once confirmed
    std::string details;
  };
  bool save(const std::map<std::string, Entry, std::less<>>& entries) const;

  std::filesystem::path m_file;
  // Registrations of several sessions at once: m_entries only with m_mutex
  // held.
  mutable std::mutex m_mutex;
  std::map<std::string, Entry, std::less<>> m_entries;
};

}  // namespace server
