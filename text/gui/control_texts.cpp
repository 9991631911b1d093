#include "text/gui/control_texts.h"

#include "platform/gui/dialog_template.h"

namespace strings {

void applyControlTexts(platform::CDialog& dialog, const ControlText* table) {
  for (; table->stringId != kNoText; ++table) {
    const int id = table->controlId == -1 ? platform::kStaticId : table->controlId;
    if (dialog.GetDlgItem(id)) dialog.SetDlgItemText(id, lookup(table->stringId));
  }
}

}  // namespace strings
