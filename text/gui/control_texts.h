#pragma once
// Captions of a dialog's controls from the string table.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/gui/cdialog.h"
#include "text/string_table.h"

namespace strings {

// Sets each existing control's text from the string table, up to the first
// pair whose string id is 0; a control the dialog lacks is skipped silently.
void applyControlTexts(platform::CDialog& dialog, const ControlText* table);

// A control reached with Alt and a letter.
struct AccessKey {
  int controlId;
  char16_t letter;  // an upper-case ASCII letter
};

// The caption with its access key marked: the first occurrence of the
// letter (either case) when it holds one, else the letter in brackets after
// it, as Japanese captions carry theirs: "E&xit", "終了(&X)". An ampersand of
// the caption itself is doubled, so that it shows as one.
std::u16string withAccessKey(std::u16string_view caption, char16_t letter);

// Marks the access key in each control's present caption.
template <size_t N>
void applyAccessKeys(platform::CDialog& dialog, const AccessKey (&keys)[N]) {
  for (const AccessKey& key : keys) {
    if (dialog.GetDlgItem(key.controlId)) {
      dialog.SetDlgItemText(key.controlId, withAccessKey(dialog.GetDlgItemText(key.controlId), key.letter));
    }
  }
}

}  // namespace strings
