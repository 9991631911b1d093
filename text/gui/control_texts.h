#pragma once
// Captions of a dialog's controls from the string table.

#include "platform/gui/cdialog.h"
#include "text/string_table.h"

namespace strings {

// Sets each existing control's text from the string table, up to the first
// pair whose string id is 0; a control the dialog lacks is skipped silently.
void applyControlTexts(platform::CDialog& dialog, const ControlText* table);

}  // namespace strings
