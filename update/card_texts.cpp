/*
 * Texts are templates from the string table, converted to UTF-16, with strings::format() putting a
 * path in where one belongs. Functions without a language argument ask strings::uiLanguage() at
 * each call, so a text made earlier does not follow a later change of language.
 */
#include "update/card_texts.h"

#include "platform/ui_language.h"
#include "platform/utf.h"
#include "text/string_table.h"
#include "text/words.h"

namespace update {
namespace {

std::u16string in(strings::Word which, uint16_t language) {
  return platform::utf8ToUtf16(strings::word(which, language));
}

// The path's native bytes are read as UTF-8, which needs a platform with narrow native paths.
std::u16string pathText(const std::filesystem::path& path) { return platform::utf8ToUtf16(path.native()); }

}  // namespace

std::u16string cardLine(const std::filesystem::path& folder, uint16_t language) {
  return strings::format(in(strings::Word::CardLine, language), {pathText(folder)});
}

std::u16string cardLine(const std::filesystem::path& folder) { return cardLine(folder, strings::uiLanguage()); }

std::u16string refusalText(CardRefusal refusal, const std::filesystem::path& folder, uint16_t language) {
  switch (refusal) {
    // No refusal gives an empty text. Without a default label a compiler can warn when a new
    // CardRefusal is not handled.
    case CardRefusal::None:
      break;
    case CardRefusal::NotAFolder:
      return strings::format(in(strings::Word::NotAFolder, language), {pathText(folder)});
    case CardRefusal::NotACard:
      return strings::format(in(strings::Word::NotACard, language), {pathText(folder)});
  }
  return {};
}

std::u16string refusalText(CardRefusal refusal, const std::filesystem::path& folder) {
  return refusalText(refusal, folder, strings::uiLanguage());
}

std::u16string chooseCardTitle() { return in(strings::Word::ChooseCard, strings::uiLanguage()); }

std::u16string newerProgramText(const std::filesystem::path& newClient) {
  return strings::format(in(strings::Word::NewerProgram, strings::uiLanguage()), {pathText(newClient)});
}

}  // namespace update
