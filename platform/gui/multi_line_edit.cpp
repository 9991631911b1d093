#include "platform/gui/multi_line_edit.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cstring>

#include "platform/gui/qt_text.h"

namespace platform {

QString toDisplayText(std::u16string_view text) {
  QString out;
  out.reserve(static_cast<qsizetype>(text.size()));
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') continue;
    out.append(QChar(text[i]));
  }
  return out;
}

MultiLineEdit::MultiLineEdit(QWidget* parent) : QPlainTextEdit(parent) {
  // The control keeps no undo history of its own; a history of every
  // appended log line would only cost memory on long runs.
  setUndoRedoEnabled(false);
  connect(document(), &QTextDocument::contentsChanged, this, [this] {
    if (!m_setting) m_shownValid = false;
  });
}

void MultiLineEdit::setWindowText(std::u16string_view text) {
  if (m_shownValid && text.size() == m_shown.size() &&
      std::memcmp(text.data(), m_shown.data(), text.size() * sizeof(char16_t)) == 0) {
    m_lastSet = LastSet::Unchanged;
    return;
  }
  // Appending is only the same as replacing when the control still shows
  // exactly what we set and no CR LF is split between old text and tail.
  const bool extends = m_shownValid && text.size() > m_shown.size() &&
                       std::memcmp(text.data(), m_shown.data(), m_shown.size() * sizeof(char16_t)) == 0 &&
                       !(m_shown.ends_with(u'\r') && text[m_shown.size()] == u'\n');
  if (!extends) {
    replaceAll(text);
    return;
  }
  const std::u16string_view tail = text.substr(m_shown.size());
  m_setting = true;
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(toDisplayText(tail));
  m_setting = false;
  m_shown.append(tail);
  m_lastSet = LastSet::Appended;
}

void MultiLineEdit::replaceAll(std::u16string_view text) {
  m_setting = true;
  setPlainText(toDisplayText(text));
  m_setting = false;
  m_shown.assign(text);
  m_shownValid = true;
  m_lastSet = LastSet::Replaced;
}

std::u16string MultiLineEdit::windowText() const {
  if (m_shownValid) return m_shown;
  // The person typed: read the control back with CR LF line ends.
  const QString plain = toPlainText();
  std::u16string out;
  out.reserve(static_cast<size_t>(plain.size()));
  for (QChar c : plain) {
    if (c == QLatin1Char('\n')) out += u'\r';
    out += static_cast<char16_t>(c.unicode());
  }
  return out;
}

void MultiLineEdit::select(int start, int end) {
  // The caret after the last character is what every progress report asks
  // for; it needs no walk through a long log.
  const size_t length = windowTextLength();
  if (start >= 0 && end >= 0 && static_cast<size_t>(start) >= length && static_cast<size_t>(end) >= length) {
    moveCursor(QTextCursor::End);
    return;
  }
  const std::u16string text = windowText();
  auto toDocument = [&text](int position) {
    const size_t limit = std::min(static_cast<size_t>(std::max(position, 0)), text.size());
    int document = 0;
    for (size_t i = 0; i < limit; ++i) {
      if (!(text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')) ++document;
    }
    return document;
  };
  QTextCursor cursor = textCursor();
  cursor.setPosition(toDocument(start));
  cursor.setPosition(toDocument(end), QTextCursor::KeepAnchor);
  setTextCursor(cursor);
}

size_t MultiLineEdit::windowTextLength() const { return m_shownValid ? m_shown.size() : windowText().size(); }

}  // namespace platform
