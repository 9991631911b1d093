#pragma once
// Reads an RTF document into runs of text with their character formatting,
// as the rich-edit control does when a document is streamed into it. It
// understands what a word processor writes for ordinary text: groups, the
// destinations a text view leaves unread (font and colour tables, style
// sheet, document information, pictures and the like), paragraph and line
// breaks, paragraph alignment, tabs, bold, italic, underline and font size,
// Unicode escapes with
// their fallback text, and 8-bit escapes in the document's code page.
// Anything it does not know is passed over; a damaged document gives the
// text read up to the damage and never more work than its length.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct CharFormat {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  int halfPoints = 24;  // font size in half points, RTF's unit

  bool operator==(const CharFormat&) const = default;
};

enum class Alignment { Left, Center, Right, Justify };

// Paragraph ends are '\n' in a run's text, line breaks within a paragraph
// U+2028, tabs '\t'. A paragraph end carries the alignment of the
// paragraph it ends.
struct StyledRun {
  std::u16string text;
  CharFormat format;
  Alignment alignment = Alignment::Left;  // of the paragraph the text belongs to
};

constexpr char16_t kLineSeparator = u'\u2028';

std::vector<StyledRun> readRtf(std::string_view document);

// The runs' text without formatting, line breaks as '\n'.
std::u16string plainText(const std::vector<StyledRun>& runs);

}  // namespace platform
