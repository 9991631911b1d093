// The policy documents as built into the program, the stream that hands
// them to a view, and what the RTF reader makes of them.

#include "account/policy_document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/edit_stream.h"
#include "platform/rtf_reader.h"
#include "platform/ui_language.h"
#include "platform/utf.h"

namespace {

using resources::PolicyPiece;

// Pairs the pieces built into the program with the file they come from. The array has no length of
// its own; a piece with null bytes ends it.
struct Document {
  const char* name;
  const PolicyPiece* pieces;
  const char* source;
};

const Document kDocuments[] = {
    {"English", resources::kEnglishPolicy, "privacy_policy_en.rtf"},
    {"Japanese", resources::kJapanesePolicy, "privacy_policy_ja.rtf"},
};

// The source as the word processor wrote it, its line ends left out.
std::string sourceWithoutLineEnds(const char* name) {
  // Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
  // string, which the size check in the first test turns into a failure.
  std::ifstream file(std::string(MERIDAX_RESOURCES_DIR) + "/" + name, std::ios::binary);
  std::string text;
  for (auto it = std::istreambuf_iterator<char>(file); it != std::istreambuf_iterator<char>(); ++it) {
    if (*it != '\r' && *it != '\n') text += *it;
  }
  return text;
}

// Reads a whole document through the callback a view would use. The address of the local stream
// travels as the cookie, so the stream has to live until the read returns, and it must be opened
// first.
std::string streamed(const PolicyPiece* document, int32_t capacity) {
  account::PolicyStream stream;
  stream.open(document);
  platform::EditStream edit{reinterpret_cast<uintptr_t>(&stream), 0, account::policyStreamIn};
  return platform::readEditStream(edit, capacity);
}

TEST(PolicyDocuments, AreAsciiRtfCutIntoPiecesThatFitAnyView) {
  for (const Document& document : kDocuments) {
    const std::string source = sourceWithoutLineEnds(document.source);
    // Fatal, since a missing or nearly empty source would make the checks below worthless.
    ASSERT_GT(source.size(), 10000u) << document.name;
    EXPECT_TRUE(source.starts_with(R"({\rtf1\adeflang1025\ansi\ansicpg1252\uc2)")) << document.name;
    int empty = 0;
    // The end is recognised by the null pointer and not by the length, because a piece of length 0
    // can stand in the middle of a document.
    for (const PolicyPiece* piece = document.pieces; piece->bytes; ++piece) {
      EXPECT_LE(piece->length, resources::kMaxPolicyPiece) << document.name;
      // Adds 1 for each piece without bytes, as a true comparison counts as 1.
      empty += piece->length == 0;
    }
    // The Japanese document has two empty pieces, so it also exercises the rule that they do not
    // end the stream.
    EXPECT_EQ(empty, document.pieces == resources::kJapanesePolicy ? 2 : 0) << document.name;
  }
}

TEST(PolicyStream, GivesTheDocumentByteForByteWhateverTheCapacity) {
  for (const Document& document : kDocuments) {
    const std::string source = sourceWithoutLineEnds(document.source);
    // The last capacity is the size of the document itself; the smaller ones force it through many
    // calls. The result may not depend on which.
    for (int32_t capacity : {341, 342, 1000, static_cast<int32_t>(source.size())}) {
      EXPECT_EQ(streamed(document.pieces, capacity), source) << document.name << " " << capacity;
    }
  }
}

// Follows the stream call by call with a cursor of its own over the same pieces. After each call
// the total must lie on a piece boundary, and the next piece must have been too long for the room
// left.
TEST(PolicyStream, HandsOverOnlyWholePiecesAndAsManyAsFit) {
  // Running totals of the piece lengths. An empty piece repeats the total before it, which the set
  // keeps once.
  std::set<size_t> boundaries{0};
  size_t end = 0;
  for (const PolicyPiece* piece = resources::kJapanesePolicy; piece->bytes; ++piece) {
    end += static_cast<size_t>(piece->length);
    boundaries.insert(end);
  }
  account::PolicyStream stream;
  stream.open(resources::kJapanesePolicy);
  const PolicyPiece* next = resources::kJapanesePolicy;
  size_t offset = 0;
  std::vector<uint8_t> buffer(500);
  // The bound keeps a stream that never reports its end from hanging the test; the total checked
  // after the loop then fails.
  for (int calls = 0; calls < 10000; ++calls) {
    const int32_t filled = stream.read(buffer.data(), 500);
    if (filled == 0) break;
    offset += static_cast<size_t>(filled);
    EXPECT_TRUE(boundaries.contains(offset)) << "a piece was split at " << offset;
    // Moves the cursor past the bytes just delivered and past any empty pieces behind them.
    // Stopping on an empty piece would fail the next check, since its length of 0 is never more
    // than the room left. The closing entry has null bytes and stops the loop.
    for (int32_t taken = 0; taken < filled || (next->bytes && next->length == 0); ++next) taken += next->length;
    // The piece that waits would not have fitted into what was left.
    if (next->bytes) {
      // With 400 bytes filled, for example, 100 are left, so the waiting piece must be longer than
      // 100.
      EXPECT_GT(next->length, 500 - filled);
    }
  }
  // Shows that the stream stopped because the document was finished and not because a piece did
  // not fit.
  EXPECT_EQ(offset, end);
}

TEST(PolicyStream, EmptyPiecesDoNotEndTheDocumentAndEveryOpeningStartsAgain) {
  // The empty pieces have a pointer to an empty string, unlike the last entry, whose null pointer
  // ends the document.
  const PolicyPiece pieces[] = {{"ab", 2}, {"", 0}, {"", 0}, {"cd", 2}, {"efg", 3}, {nullptr, 0}};
  EXPECT_EQ(streamed(pieces, 2), "abcd");  // "efg" never fits: the view shows what arrived
  // "ab" and "cd" need 4 bytes together, so with room for 3 they go out in separate calls, and
  // "efg" just fits.
  EXPECT_EQ(streamed(pieces, 3), "abcdefg");

  account::PolicyStream stream;
  stream.open(pieces);
  uint8_t buffer[4];
  // Takes "ab" and "cd" across the two empty pieces and leaves the stream in front of "efg".
  ASSERT_EQ(stream.read(buffer, 4), 4);
  // Opening must return to the first piece. If the old position were kept, the read below would
  // give only "efg".
  stream.open(pieces);
  platform::EditStream edit{reinterpret_cast<uintptr_t>(&stream), 0, account::policyStreamIn};
  EXPECT_EQ(platform::readEditStream(edit, 341), "abcdefg");
}

TEST(PolicyDocuments, JapaneseOnlyForJapanese) {
  EXPECT_EQ(account::policyDocument(platform::kLangJapanese), resources::kJapanesePolicy);
  // The whole identifier has to match: 0x0011, Japanese without a sublanguage, gets the English
  // document, as does 0.
  for (uint16_t language : {0x0409, 0x0809, 0x0804, 0x0404, 0x0412, 0x0011, 0x0000}) {
    EXPECT_EQ(account::policyDocument(language), resources::kEnglishPolicy) << language;
  }
}

TEST(PolicyDocuments, ReadAsTheirTextInTheirLanguage) {
  const auto english = platform::readRtf(streamed(resources::kEnglishPolicy, 4096));
  const auto japanese = platform::readRtf(streamed(resources::kJapanesePolicy, 4096));
  const std::string englishText = platform::utf16ToUtf8(platform::plainText(english));
  const std::string japaneseText = platform::utf16ToUtf8(platform::plainText(japanese));

  EXPECT_TRUE(englishText.starts_with("Privacy Policy\n")) << englishText.substr(0, 80);
  EXPECT_NE(englishText.find("within 7 business days"), std::string::npos);
  EXPECT_NE(englishText.find("clear the \u201CReceive update news\u201D option"), std::string::npos);
  // The closing question is bold and nothing is written after it.
  const auto last = std::find_if(english.rbegin(), english.rend(), [](const platform::StyledRun& run) {
    return run.text.find(u"Do you agree to these terms?") != std::u16string::npos;
  });
  // Must be fatal, as the next line dereferences the iterator.
  ASSERT_NE(last, english.rend());
  EXPECT_TRUE(last->format.bold);
  EXPECT_TRUE(englishText.ends_with("Do you agree to these terms?\n"));

  EXPECT_TRUE(japaneseText.starts_with("ユーザー登録につきまして\n")) << japaneseText.substr(0, 80);
  EXPECT_NE(japaneseText.find("［同意する］ボタン"), std::string::npos);
  EXPECT_NE(japaneseText.find("\u00B7\tお名前\n"), std::string::npos);  // the list keeps its bullets
  EXPECT_TRUE(japaneseText.ends_with("ユーザー登録を行うことができません。\n"));
  // The fallback bytes after each Unicode escape stay unread.
  EXPECT_EQ(japaneseText.find('?'), std::string::npos);
  // These three bytes are U+FFFD in UTF-8, the mark of a character that could not be converted.
  EXPECT_EQ(japaneseText.find("\xEF\xBF\xBD"), std::string::npos);

  // A terminal gets the same text.
  EXPECT_EQ(platform::utf16ToUtf8(account::policyText(platform::kLangEnglishUS)), englishText);
  EXPECT_EQ(platform::utf16ToUtf8(account::policyText(platform::kLangJapanese)), japaneseText);

  // The line ends of the sources were only for the eye: read with them, the
  // documents say the same.
  for (const Document& document : kDocuments) {
    std::ifstream file(std::string(MERIDAX_RESOURCES_DIR) + "/" + document.source, std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The left side still has its line ends, the right side went through the pieces without them.
    // Equal text means that no line end in the source carried meaning.
    EXPECT_EQ(platform::plainText(platform::readRtf(raw)),
              platform::plainText(platform::readRtf(streamed(document.pieces, 4096))))
        << document.name;
  }
}

}  // namespace
