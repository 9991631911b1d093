#pragma once
// Why something failed, for the person who wants more than the message says:
// what failed (an address, a path) and the system's reason for it. Messages
// stay the same few texts for every cause; this goes beside them.
//
// The object named is often outside input: an address the server handed out,
// a file name from the card. Everything that goes in is escaped here, so a
// front end may print a cause as it stands without a server or a card being
// able to drive the person's terminal.

#include <string>
#include <string_view>

namespace platform {

class Cause {
 public:
  Cause() = default;
  // "OBJECT: REASON"; either may be empty (then no separator).
  Cause(std::string_view object, std::string_view reason);
  // The path and the system's text for errno value `error`.
  static Cause fileError(std::string_view path, int error);

  bool empty() const { return m_text.empty(); }
  const std::u16string& text() const { return m_text; }
  bool operator==(const Cause&) const = default;

 private:
  std::u16string m_text;
};

// The system's text for an errno value, whichever thread asks.
std::string errorText(int error);

// An address as it may be shown: without its user's password, its query and
// its fragment, where sessions and passwords travel.
std::string addressForDisplay(std::string_view url);

}  // namespace platform
