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
// The file is what the operator writes; the server never rewrites it. It is
// read into the store (store.h) at start and on every reload, and what the
// registration scripts change (U to P to the file list) lives in the store.

#include <filesystem>
#include <functional>
#include <map>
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
  bool contains(std::string_view serial) const { return m_accounts.find(serial) != m_accounts.end(); }
  // Calls `visit(serial, account)` for every account, by serial.
  void forEach(const std::function<void(const std::string&, const Account&)>& visit) const {
    for (const auto& [serial, account] : m_accounts) visit(serial, account);
  }

 private:
  std::map<std::string, Account, std::less<>> m_accounts;
};

}  // namespace server
