#pragma once
// Qt's own texts (the buttons of message boxes, the file dialog) in the UI
// language: the distribution's translation of Qt for Japanese, Qt's built-in
// English for every other language, as the string tables choose.

#include <cstdint>

namespace platform {

// Installs or removes the translation for `language`; true when a
// translation is in force afterwards. Needs the QApplication; GUI thread only.
bool useQtTranslation(uint16_t language);

}  // namespace platform
