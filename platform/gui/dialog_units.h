#pragma once
// Dialog units: a template's positions are given in quarters of the dialog
// font's average character width and eighths of its height, so a layout keeps
// its proportions whatever font the desktop substitutes.

#include <QFont>
#include <QRect>
#include <cstdint>
#include <string_view>

namespace platform {

struct BaseUnits {
  int x;  // pixels per 4 horizontal dialog units
  int y;  // pixels per 8 vertical dialog units
};

// Average width of the 52 Latin letters, rounded, and the font's height.
BaseUnits baseUnitsOf(const QFont& font);

QRect dialogUnitsToPixels(int x, int y, int width, int height, BaseUnits units);

// The font a template names, as this desktop has it. "MS Shell Dlg" is not
// installed here: English dialogs take DejaVu Sans, whose letters come
// closest to it in width; Japanese ones take Noto Sans CJK JP, as a Japanese
// desktop swaps in its own UI font, so that kana and kanji get their full
// height instead of being squeezed into a Latin font's line.
QFont dialogFont(std::u16string_view face, int points, uint16_t uiLanguage);

}  // namespace platform
