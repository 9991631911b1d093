/*
 * Turns the locale variables of the environment into a 16-bit Windows language identifier and
 * separately holds the identifier the program has settled on. userDefaultUiLanguage hands the real
 * getenv to uiLanguageFromEnvironment, which finds the variable that decides and leaves the table
 * lookup to languageIdFromLocale. What is detected is returned, not stored: a caller has to pass
 * it to chooseUiLanguage before chosenUiLanguage reports it.
 */
#include "platform/ui_language.h"

#include <cstdlib>
#include <string_view>

namespace platform {
namespace {

// Neither atomic nor locked, so a write while another thread reads it would be a data race.
uint16_t g_chosenLanguage = kLangEnglishUS;

}  // namespace

void chooseUiLanguage(uint16_t language) { g_chosenLanguage = language; }
uint16_t chosenUiLanguage() { return g_chosenLanguage; }
namespace {

struct LocaleLanguage {
  std::string_view name;  // "ll" or "ll_CC"
  uint16_t id;
};

// Full locales first so that "zh_TW" wins over the bare "zh".
constexpr LocaleLanguage kLanguages[] = {
    {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009}, {"en_NZ", 0x1409}, {"en_IE", 0x1809},
    {"ja_JP", 0x0411}, {"zh_CN", 0x0804}, {"zh_TW", 0x0404}, {"zh_HK", 0x0C04}, {"zh_SG", 0x1004}, {"ko_KR", 0x0412},
    {"de_DE", 0x0407}, {"de_AT", 0x0C07}, {"de_CH", 0x0807}, {"fr_FR", 0x040C}, {"fr_CA", 0x0C0C}, {"fr_BE", 0x080C},
    {"fr_CH", 0x100C}, {"es_ES", 0x0C0A}, {"es_MX", 0x080A}, {"it_IT", 0x0410}, {"pt_BR", 0x0416}, {"pt_PT", 0x0816},
    {"nl_NL", 0x0413}, {"nl_BE", 0x0813}, {"sv_SE", 0x041D}, {"nb_NO", 0x0414}, {"da_DK", 0x0406}, {"fi_FI", 0x040B},
    {"pl_PL", 0x0415}, {"cs_CZ", 0x0405}, {"ru_RU", 0x0419}, {"uk_UA", 0x0422}, {"tr_TR", 0x041F}, {"el_GR", 0x0408},
    {"hu_HU", 0x040E}, {"th_TH", 0x041E}, {"vi_VN", 0x042A}, {"id_ID", 0x0421}, {"he_IL", 0x040D}, {"ar_SA", 0x0401},
    {"en", 0x0409},    {"ja", 0x0411},    {"zh", 0x0804},    {"ko", 0x0412},    {"de", 0x0407},    {"fr", 0x040C},
    {"es", 0x0C0A},    {"it", 0x0410},    {"pt", 0x0816},    {"nl", 0x0413},    {"sv", 0x041D},    {"nb", 0x0414},
    {"no", 0x0414},    {"da", 0x0406},    {"fi", 0x040B},    {"pl", 0x0415},    {"cs", 0x0405},    {"ru", 0x0419},
    {"uk", 0x0422},    {"tr", 0x041F},    {"el", 0x0408},    {"hu", 0x040E},    {"th", 0x041E},    {"vi", 0x042A},
    {"id", 0x0421},    {"he", 0x040D},    {"ar", 0x0401},
};

}  // namespace

uint16_t languageIdFromLocale(const std::string& locale) {
  // Drop ".codeset" and "@modifier": "ja_JP.UTF-8@x" -> "ja_JP".
  const std::string_view base = std::string_view(locale).substr(0, locale.find_first_of(".@"));
  for (const auto& entry : kLanguages) {
    if (entry.name == base) return entry.id;
  }
  // An unlisted country falls back to its bare language: "de_LU" misses above, is cut to "de" and
  // gives 0x0407. Without a "_" the name stays whole, so "C" or "de-DE" misses twice and ends in
  // US English.
  const std::string_view language = base.substr(0, base.find('_'));
  for (const auto& entry : kLanguages) {
    if (entry.name == language) return entry.id;
  }
  return kLangEnglishUS;
}

uint16_t uiLanguageFromEnvironment(const std::function<const char*(const char*)>& getenv) {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getenv(name);
    if (!value || !*value) continue;
    std::string locale(value);
    if (std::string_view(name) == "LANGUAGE") locale = locale.substr(0, locale.find(':'));
    // LANGUAGE=":en" has an empty first entry; the next variable is then asked, not the entry
    // after the colon.
    if (locale.empty()) continue;
    // The first usable variable decides even when its locale is not in the table: LANGUAGE="xx"
    // with LANG="ja_JP" gives US English, not Japanese.
    return languageIdFromLocale(locale);
  }
  return kLangEnglishUS;
}

uint16_t userDefaultUiLanguage() {
  return uiLanguageFromEnvironment([](const char* name) { return std::getenv(name); });
}

}  // namespace platform
