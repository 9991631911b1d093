#pragma once
// The devices allowed to log in. Text, one account a line:
//
//   # comment
//   <serial>:<password>
//   <verdict> <serial>:<password>
//
// The serial runs up to the first ":", the password is the rest of the line
// exactly (blanks included; only the line end is removed). The optional
// verdict, one letter and a blank in front, makes the update check answer
// that letter instead of the file list once the password matched:
//   U  the device is not registered yet
//   P  registered, but the confirmation e-mail was not answered yet
//   I  the account is disabled (answered like a wrong password)
//
// The registration scripts move an account from U to P when its details
// arrive and from P to the file list when the owner confirms them; each
// change rewrites the file (atomically, comments kept), so it survives a
// restart of the server.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

enum class Verdict : char {
  List = 'L',
  Unregistered = 'U',
  Unconfirmed = 'P',
  Refused = 'I',
};

struct Account {
  std::string password;
  Verdict verdict = Verdict::List;
};

class Accounts {
 public:
  // Lines that cannot be used are skipped and described in `problems`.
  static Accounts parse(std::string_view text, std::vector<std::string>& problems);
  // Nothing when the file cannot be read.
  static std::optional<Accounts> load(const std::filesystem::path& file, std::vector<std::string>& problems);

  // The account when serial and password both match; nothing otherwise.
  std::optional<Account> authenticate(std::string_view serial, std::string_view password) const;
  size_t size() const { return m_accounts.size(); }

  // The verdict of `serial`; nothing for an unknown serial.
  std::optional<Verdict> verdict(std::string_view serial) const;
  // Moves `serial` from the verdict `from` to `to` and, for accounts read
  // from a file, rewrites the file. False, with nothing changed, when the
  // account is not at `from` or the file cannot be replaced.
  bool changeVerdict(std::string_view serial, Verdict from, Verdict to);

 private:
  struct Entry {
    Account account;
    size_t line;  // index into m_lines
  };
  static std::string lineOf(std::string_view serial, const Account& account);

  std::filesystem::path m_file;  // empty: not read from a file
  // Request threads read while a registration changes a verdict: the fields
  // below it are read and written only with m_mutex held.
  std::unique_ptr<std::mutex> m_mutex = std::make_unique<std::mutex>();
  std::map<std::string, Entry, std::less<>> m_accounts;
  std::vector<std::string> m_lines;  // the file as read, line ends removed
};

}  // namespace server
