#pragma once
// The built-in UI texts, English and Japanese side by side on the row of their
// named id, looked up in the language chosen once at start.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "text/string_ids.h"

namespace strings {

// One text in both languages, on the row of the id that names it.
struct StringRow {
  StringId id;
  const char16_t* english;
  const char16_t* japanese;
};

// Chooses the table from a UI language; 0x0411 alone selects Japanese. Runs
// once before any thread starts; afterwards the choice is read-only.
void selectLanguage(uint16_t uiLanguage);

uint16_t uiLanguage();
std::span<const StringRow> stringRows();  // in ascending order of id

// The text of the first entry with this id, or the empty text.
const char16_t* lookup(StringId id);

// Fills the %s and %d of a table text with the given texts, in order. A
// placeholder without an argument stays as it is; texts are never parsed as
// format strings themselves.
std::u16string format(std::u16string_view pattern, std::initializer_list<std::u16string_view> args);
std::u16string formatNumber(std::u16string_view pattern, long long number);

// A control of a dialog paired with the string that becomes its caption;
// tables end at the first pair whose string id is kNoText.
struct ControlText {
  int32_t controlId;  // -1 for a control without an id of its own
  StringId stringId;
};

}  // namespace strings
