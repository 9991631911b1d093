// The RTF reader on the constructs a word processor writes, and on documents
// that are broken or built to hurt.

#include "platform/rtf_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/utf.h"

namespace {

using platform::CharFormat;
using platform::readRtf;

std::string text(std::string_view rtf) { return platform::utf16ToUtf8(platform::plainText(readRtf(rtf))); }

struct Case {
  const char* name;
  const char* rtf;
  const char* expected;
};

TEST(RtfReader, ReadsTheTextOfEachConstruct) {
  const Case cases[] = {
      {"paragraphs", R"({\rtf1\ansi Hello\par World\par})", "Hello\nWorld\n"},
      {"line and tab", R"({\rtf1 a\line b\tab c})", "a\nb\tc"},
      {"escaped braces and backslash", R"({\rtf1 \{x\}\\})", "{x}\\"},
      {"symbols", R"({\rtf1 \ldblquote a\rdblquote\~\endash\emdash\bullet})", "\u201Ca\u201D\u00A0\u2013\u2014\u2022"},
      {"unknown words pass", R"({\rtf1 \foo12 \bar-3 \qc x})", "x"},
      {"fallback of one", R"({\rtf1 \u8220?x})", "\u201Cx"},
      {"fallback of two escapes", R"({\rtf1\uc2 A\u12354\'82\'a0B})", "A\u3042B"},
      {"fallback of none", R"({\rtf1\uc0 \u65A})", "AA"},
      {"fallback count is the group's", R"({\rtf1 {\uc2 \u12354\'82\'a0}\u12356?})", "\u3042\u3044"},
      {"fallback word counts once", R"({\rtf1\uc1 \u8212\emdash x})", "\u2014x"},
      {"negative is above U+7FFF", R"({\rtf1\uc0 \u-10179\u-8694})", "\U0001F60A"},
      {"1252 escapes", R"({\rtf1\ansi\ansicpg1252 caf\'e9 \'80})", "caf\u00E9 \u20AC"},
      {"932 by the document", R"({\rtf1\ansi\ansicpg932 \'82\'a0\'83A})", "\u3042\u30A2"},
      {"932 by the font",
       R"({\rtf1\ansi\ansicpg1252{\fonttbl{\f0\froman\fcharset0 Times;}{\f1\fnil\fcharset128 Mincho;}}\f1 \'82\'a0\f0 \'e9})",
       "\u3042\u00E9"},
      {"unseen destinations",
       R"({\rtf1{\colortbl;\red0\green0\blue0;}{\stylesheet{\s0 Normal;}}{\info{\title T}{\author A}}{\*\themedata 504b}{\*\datastore 0105}{\*\listtable{\list x}}{\*\unknown text}{\pict\pngblip\bin3 {}x}Body})",
       "Body"},
      {"field shows its result", R"({\rtf1 {\field{\*\fldinst HYPERLINK "x"}{\fldrslt link}}})", "link"},
      {"nothing after the document", R"({\rtf1 a}b)", "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.rtf), c.expected) << c.name;
}

TEST(RtfReader, KeepsCharacterFormattingPerGroup) {
  const auto runs = readRtf(R"({\rtf1 a{\b b{\i c}d}e\b f\b0 g\ul h\ulnone i\fs40 j\plain k})");
  struct Expected {
    std::u16string text;
    CharFormat format;
  };
  const Expected expected[] = {
      {u"a", {}},
      {u"b", {.bold = true}},
      {u"c", {.bold = true, .italic = true}},
      {u"d", {.bold = true}},
      {u"e", {}},
      {u"f", {.bold = true}},
      {u"g", {}},
      {u"h", {.underline = true}},
      {u"i", {}},
      {u"j", {.halfPoints = 40}},
      {u"k", {}},
  };
  ASSERT_EQ(runs.size(), std::size(expected));
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].text, expected[i].text) << i;
    EXPECT_TRUE(runs[i].format == expected[i].format) << i;
  }
}

TEST(RtfReader, ParagraphsKeepTheirAlignment) {
  const auto runs = readRtf(R"({\rtf1\pard\qc Title\par\pard Body {\qr right}\par\qj Justified\par})");
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ(runs[0].text, u"Title\n");
  EXPECT_EQ(runs[0].alignment, platform::Alignment::Center);
  EXPECT_EQ(runs[1].text, u"Body ");
  EXPECT_EQ(runs[1].alignment, platform::Alignment::Left);
  EXPECT_EQ(runs[2].alignment, platform::Alignment::Right);  // a group changes it for its own text
  // What holds at the paragraph's end is the paragraph's.
  EXPECT_EQ(runs[3].text, u"\n");
  EXPECT_EQ(runs[3].alignment, platform::Alignment::Left);
  EXPECT_EQ(runs[4].text, u"Justified\n");
  EXPECT_EQ(runs[4].alignment, platform::Alignment::Justify);
}

TEST(RtfReader, ShowsWhatItCouldReadOfBrokenOrHostileDocuments) {
  const std::string deep = R"({\rtf1 )" + std::string(100000, '{') + "x" + std::string(100000, '}') + " y}";
  const std::string overlong = R"({\rtf1 \)" + std::string(5000, 'x') + " a}";
  std::string everyByte = R"({\rtf1 )";
  for (int round = 0; round < 4; ++round) {
    for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
  }
  const Case cases[] = {
      {"unclosed", R"({\rtf1 abc)", "abc"},
      {"stray closing braces first", R"(}}}{\rtf1 x})", "x"},
      {"huge numbers", R"({\rtf1 \fs99999999999999999999 \uc99999999999 \u99999999999 abc})", "\uFFFD"},
      {"huge binary length", R"({\rtf1 a\bin999999999 xyz})", "a"},
      {"cut escape", R"({\rtf1 a\'4)", "a"},
      {"bad hex escape", R"({\rtf1 a\'zzb})", "azzb"},
      {"unicode without number", R"({\rtf1 a\u b\u0?c})", "abc"},
      {"cut control word", "{\\rtf1 a\\", "a"},
      {"overlong word", overlong.c_str(), "a"},
      {"deep nesting", deep.c_str(), "x y"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.rtf), c.expected) << c.name;
  // Undecodable bytes come out as replacements or text, never as a crash.
  EXPECT_FALSE(readRtf(everyByte).empty());
  EXPECT_EQ(readRtf(R"({\rtf1 \fs99999999999999 x})").at(0).format.halfPoints, 24);
}

}  // namespace
