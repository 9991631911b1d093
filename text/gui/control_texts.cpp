/*
 * Puts translated texts on a dialog's controls and marks access keys in captions.
 */
#include "text/gui/control_texts.h"

#include "platform/gui/dialog_template.h"

namespace strings {

void applyControlTexts(platform::CDialog& dialog, const ControlText* table) {
  // The table must end with kNoText. Entries whose control the dialog lacks are skipped.
  for (; table->stringId != kNoText; ++table) {
    const int id = table->controlId == -1 ? platform::kStaticId : table->controlId;
    if (dialog.GetDlgItem(id)) dialog.SetDlgItemText(id, lookup(table->stringId));
  }
}

std::u16string withAccessKey(std::u16string_view caption, char16_t letter) {
  // The letter must be a capital from A to Z. "Save" with S becomes "&Save"; with X, "Save(&X)".
  const char16_t lower = static_cast<char16_t>(letter - u'A' + u'a');
  std::u16string marked;
  bool placed = false;
  for (const char16_t c : caption) {
    if (c == u'&') {
      // Doubled, so that the caption's own ampersand is shown and marks no key.
      marked += u"&&";
      continue;
    }
    if (!placed && (c == letter || c == lower)) {
      marked += u'&';
      placed = true;
    }
    marked += c;
  }
  if (!placed) {
    for (const char16_t c : {u'(', u'&', letter, u')'}) marked += c;
  }
  return marked;
}

}  // namespace strings
