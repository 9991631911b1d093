#include "update/card_texts.h"

#include "platform/ui_language.h"
#include "platform/utf.h"
#include "text/string_table.h"

namespace update {
namespace {

struct Texts {
  const char16_t* english;
  const char16_t* japanese;
};

constexpr Texts kCardLine = {u"Card: %s", u"カード: %s"};
constexpr Texts kNotAFolder = {u"%s cannot be opened as a folder.", u"%s をフォルダーとして開けません。"};
constexpr Texts kNotACard = {
    u"%s does not look like a MERIDAX card: it holds no pass.ini, ver.dat or meridax.exe and no wifi folder. "
    u"To use a blank card, name it with --card.",
    u"%s は MERIDAX のカードではないようです。pass.ini、ver.dat、meridax.exe も wifi フォルダーもありません。"
    u"空のカードを使うときは --card で指定してください。"};
constexpr Texts kChooseCard = {u"Choose the MERIDAX card", u"MERIDAX のカードを選んでください"};
constexpr Texts kNewerProgram = {
    u"A newer version of this program is available. It has been downloaded onto the card as %s and its "
    u"signature verified.\n"
    u"This installed copy does not replace itself: install the newer version, or start the program on the card.",
    u"このプログラムの新しいバージョンがあります。カードに %s としてダウンロードし、署名を確認しました。\n"
    u"インストールされたこのプログラムは自分自身を置き換えません。新しいバージョンをインストールするか、"
    u"カード上のプログラムを起動してください。"};

const char16_t* in(const Texts& texts, uint16_t language) {
  return language == platform::kLangJapanese ? texts.japanese : texts.english;
}

std::u16string pathText(const std::filesystem::path& path) { return platform::utf8ToUtf16(path.native()); }

}  // namespace

std::u16string cardLine(const std::filesystem::path& folder, uint16_t language) {
  return strings::format(in(kCardLine, language), {pathText(folder)});
}

std::u16string cardLine(const std::filesystem::path& folder) { return cardLine(folder, strings::uiLanguage()); }

std::u16string refusalText(CardRefusal refusal, const std::filesystem::path& folder, uint16_t language) {
  switch (refusal) {
    case CardRefusal::None:
      break;
    case CardRefusal::NotAFolder:
      return strings::format(in(kNotAFolder, language), {pathText(folder)});
    case CardRefusal::NotACard:
      return strings::format(in(kNotACard, language), {pathText(folder)});
  }
  return {};
}

std::u16string refusalText(CardRefusal refusal, const std::filesystem::path& folder) {
  return refusalText(refusal, folder, strings::uiLanguage());
}

std::u16string chooseCardTitle() { return in(kChooseCard, strings::uiLanguage()); }

std::u16string newerProgramText(const std::filesystem::path& newClient) {
  return strings::format(in(kNewerProgram, strings::uiLanguage()), {pathText(newClient)});
}

}  // namespace update
