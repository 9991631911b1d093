/*
 * Chooses the card's folder, enters it and names it to the person, or prints why it was refused
 * and returns nothing. It also quotes text for a shell command line.
 */
#include "cli/console_card.h"

#include <string>
#include <system_error>

#include "platform/module_path.h"
#include "platform/utf.h"
#include "update/card_texts.h"

namespace cli {

std::optional<update::Card> enterConsoleCard(const std::optional<std::filesystem::path>& named, ConsoleOutput& output,
                                             std::FILE* err) {
  const std::filesystem::path programFile = platform::utf16ToUtf8(platform::moduleFileName());
  std::error_code error;
  // The error_code overload keeps an unreadable working directory from throwing; the path is then
  // empty and goes to enterCard like any other.
  const update::CardCandidate candidate =
      update::cardCandidate(named, programFile).value_or(update::CardCandidate{std::filesystem::current_path(error)});
  const update::CardEntry entry = update::enterCard(candidate, programFile);
  if (!entry.card) {
    std::fprintf(err, "meridax-cli: %s\n",
                 platform::utf16ToUtf8(update::refusalText(entry.refusal, candidate.folder)).c_str());
    return std::nullopt;
  }
  // A quiet run that succeeds prints nothing at all: cron mails any line.
  if (output.mode() != Output::Quiet) {
    // The text brings its own line end because report prints it as given.
    output.report(platform::utf16ToUtf8(update::cardLine(entry.card->folder)) + "\n",
                  "\"type\":\"card\",\"path\":" + jsonString(entry.card->folder.native()));
  }
  return entry.card;
}

// For example, it's becomes 'it'\''s': the quote closes, an escaped quote follows, and a new quote
// opens. Empty text gives '', still one word.
std::string shellQuoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace cli
