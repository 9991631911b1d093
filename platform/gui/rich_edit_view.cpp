#include "platform/gui/rich_edit_view.h"

#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

#include "platform/code_page.h"
#include "platform/gui/qt_text.h"

namespace platform {
namespace {

// Sizes beyond this only push the text out of the view.
constexpr double kLargestPoints = 96.0;

QTextCharFormat charFormat(const CharFormat& format) {
  QTextCharFormat qt;
  qt.setFontWeight(format.bold ? QFont::Bold : QFont::Normal);
  qt.setFontItalic(format.italic);
  qt.setFontUnderline(format.underline);
  qt.setFontPointSize(std::min(format.halfPoints / 2.0, kLargestPoints));
  return qt;
}

Qt::Alignment blockAlignment(Alignment alignment) {
  switch (alignment) {
    case Alignment::Center:
      return Qt::AlignHCenter;
    case Alignment::Right:
      return Qt::AlignRight;
    case Alignment::Justify:
      return Qt::AlignJustify;
    case Alignment::Left:
      break;
  }
  return Qt::AlignLeft;
}

}  // namespace

RichEditView::RichEditView(QWidget* parent) : QTextEdit(parent) {
  // Pasted text arrives as text, not as the clipboard's markup.
  setAcceptRichText(false);
  setTabChangesFocus(true);
  // Tab stops every half inch, as documents expect.
  setTabStopDistance(logicalDpiX() / 2.0);
}

void RichEditView::streamIn(int format, EditStream& stream) {
  const std::string document = readEditStream(stream, kViewBufferSize);
  if (format == SF_RTF) {
    showRuns(readRtf(document));
  } else {
    setPlainText(toQString(CodePageDecoder().decode(document, 1252)));
  }
}

void RichEditView::setTargetDevice(int lineWidth) {
  setLineWrapMode(lineWidth == 1 ? QTextEdit::NoWrap : QTextEdit::WidgetWidth);
}

void RichEditView::showRuns(const std::vector<StyledRun>& runs) {
  QTextDocument* doc = document();
  doc->clear();
  QTextCursor cursor(doc);
  cursor.beginEditBlock();
  for (const StyledRun& run : runs) {
    const QTextCharFormat format = charFormat(run.format);
    QTextBlockFormat paragraph;
    paragraph.setAlignment(blockAlignment(run.alignment));
    // The first paragraph starts in the document's own block; every
    // paragraph end opens the next one.
    size_t start = 0;
    while (start <= run.text.size()) {
      size_t end = run.text.find(u'\n', start);
      if (end == std::u16string::npos) end = run.text.size();
      // The paragraph takes the alignment of its text; the run that ends it
      // carries the same.
      if (end > start || end < run.text.size()) cursor.setBlockFormat(paragraph);
      if (end > start) cursor.insertText(toQString(std::u16string_view(run.text).substr(start, end - start)), format);
      if (end == run.text.size()) break;
      cursor.insertBlock(QTextBlockFormat(), format);
      start = end + 1;
    }
  }
  cursor.endEditBlock();
  moveCursor(QTextCursor::Start);
}

}  // namespace platform
