#pragma once
// The user's UI language as a Windows language identifier, read from the
// locale environment the way the desktop reads it.

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

constexpr uint16_t kLangEnglishUS = 0x0409;
constexpr uint16_t kLangJapanese = 0x0411;

// The language the program chose once at start, before any thread exists;
// read-only afterwards. The string tables and the dialog fonts follow it.
void chooseUiLanguage(uint16_t language);
uint16_t chosenUiLanguage();

// The first non-empty of LANGUAGE (its first entry), LC_ALL, LC_MESSAGES, LANG.
uint16_t userDefaultUiLanguage();

// The same, with the environment given as a lookup, for tests.
uint16_t uiLanguageFromEnvironment(const std::function<const char*(const char*)>& getenv);

// "ja_JP.UTF-8" -> 0x0411; "C", "POSIX" and unknown locales -> 0x0409.
uint16_t languageIdFromLocale(const std::string& locale);

}  // namespace platform
