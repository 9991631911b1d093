/*
 * Picks the font for a template, measures it and scales rectangles from dialog units to pixels.
 * The base units must come from the very font the dialog will use, or controls and text no longer
 * match in size.
 */
#include "platform/gui/dialog_units.h"

#include <QFontMetrics>
#include <QStringList>

#include "platform/gui/qt_text.h"
#include "platform/ui_language.h"

namespace platform {
namespace {

// a * b / c rounded to nearest, as the desktop scales dialog units.
int mulDiv(int a, int b, int c) {
  const long long product = static_cast<long long>(a) * b;
  // Adding half the divisor before the truncating division rounds halves away from zero: 7 units
  // at base 6 give 42, then 44 / 4 = 11, and -42 gives -11.
  return static_cast<int>(product >= 0 ? (product + c / 2) / c : (product - c / 2) / c);
}

}  // namespace

BaseUnits baseUnitsOf(const QFont& font) {
  const QFontMetrics metrics(font);
  const int width = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // Dividing 52 letters by 26 gives twice the average, so adding 1 and halving rounds it: a width
  // of 390 gives 15, then 8.
  return BaseUnits{(width / 26 + 1) / 2, metrics.height()};
}

QRect dialogUnitsToPixels(int x, int y, int width, int height, BaseUnits units) {
  return QRect(mulDiv(x, units.x, 4), mulDiv(y, units.y, 8), mulDiv(width, units.x, 4), mulDiv(height, units.y, 8));
}

QFont dialogFont(std::u16string_view face, int points, uint16_t uiLanguage) {
  QStringList families;
  if (face == u"MS Shell Dlg" || face == u"MS Shell Dlg 2") {
    if (uiLanguage == kLangJapanese) {
      families = {QStringLiteral("Noto Sans CJK JP"), QStringLiteral("DejaVu Sans")};
    } else {
      families = {QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK JP")};
    }
  } else {
    families = {toQString(face), QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK JP")};
  }
  QFont font;
  font.setFamilies(families);
  font.setPointSize(points);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

}  // namespace platform
