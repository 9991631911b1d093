#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/ui_language.h"

namespace {

TEST(UiLanguageTest, LocaleNamesMapToWindowsLanguageIds) {
  const std::map<std::string, uint16_t> cases = {{"ja_JP.UTF-8", 0x0411}, {"ja", 0x0411},
                                                 {"ja_JP", 0x0411},       {"en_US.UTF-8", 0x0409},
                                                 {"en_GB", 0x0809},       {"zh_CN.UTF-8", 0x0804},
                                                 {"zh_TW", 0x0404},       {"ko_KR.UTF-8", 0x0412},
                                                 {"de_LU", 0x0407},       {"C", 0x0409},
                                                 {"POSIX", 0x0409},       {"C.UTF-8", 0x0409},
                                                 {"xx_YY", 0x0409},       {"ja_JP.eucJP@euro", 0x0411}};
  for (const auto& [locale, id] : cases) EXPECT_EQ(platform::languageIdFromLocale(locale), id) << locale;
}

TEST(UiLanguageTest, FirstNonEmptyVariableDecidesInTheDesktopsOrder) {
  struct Case {
    std::map<std::string, std::string> environment;
    uint16_t expected;
  };
  const Case cases[] = {
      {{{"LANGUAGE", "ja:en"}, {"LANG", "en_US.UTF-8"}}, 0x0411},
      {{{"LANGUAGE", ""}, {"LC_ALL", "ja_JP.UTF-8"}, {"LANG", "en_US"}}, 0x0411},
      {{{"LC_MESSAGES", "zh_CN.UTF-8"}, {"LANG", "ja_JP.UTF-8"}}, 0x0804},
      {{{"LANG", "ja_JP.UTF-8"}}, 0x0411},
      {{{"LANGUAGE", ":ja"}, {"LANG", "de_DE"}}, 0x0407},
      {{}, 0x0409},
  };
  for (const Case& c : cases) {
    const auto getenv = [&](const char* name) -> const char* {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    };
    EXPECT_EQ(platform::uiLanguageFromEnvironment(getenv), c.expected);
  }
}

}  // namespace
