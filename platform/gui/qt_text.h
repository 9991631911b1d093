#pragma once
// Conversions between the program's UTF-16 strings and Qt's. Both hold UTF-16
// units, so nothing is re-encoded and bounds counted in units stay valid.

#include <QString>
#include <string>
#include <string_view>

namespace platform {

inline QString toQString(std::u16string_view text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

inline std::u16string fromQString(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

}  // namespace platform
