/*
 * Picks the label for a message kind and fills a word's %s places by plain text search, without
 * printf.
 */
#include "cli/console_words.h"

namespace cli {

const char* messageLabel(platform::MessageKind kind) {
  switch (kind) {
    case platform::MessageKind::Plain:
      return word(Word::LabelPlain);
    case platform::MessageKind::Warning:
      return word(Word::LabelWarning);
    case platform::MessageKind::Information:
      return word(Word::LabelInformation);
    case platform::MessageKind::Error:
      return word(Word::LabelError);
    case platform::MessageKind::Question:
      return word(Word::LabelQuestion);
  }
  return word(Word::LabelPlain);
}

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto next = args.begin();
  size_t from = 0;
  // The search resumes in the pattern after each %s, so a %s inside an argument stays literal. "%s
  // of %s" with 3 and 5 gives "3 of 5".
  for (size_t at; (at = pattern.find("%s", from)) != std::string_view::npos && next != args.end(); from = at + 2) {
    out.append(pattern.substr(from, at - from));
    out.append(*next++);
  }
  out.append(pattern.substr(from));
  return out;
}

}  // namespace cli
