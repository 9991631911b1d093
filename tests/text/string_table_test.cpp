/*
 * Checks the string table: which language selects which texts, what an id without a row gives, the
 * exact characters of chosen texts, the table's completeness and the filling of placeholders. The
 * selected language is shared state that lookup() reads, so the fixture returns it to English
 * after each test.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/ui_language.h"
#include "text/string_table.h"

namespace {

class StringTableTest : public ::testing::Test {
 protected:
  void TearDown() override { strings::selectLanguage(platform::kLangEnglishUS); }
};

TEST_F(StringTableTest, OnlyJapaneseAsUsedInJapanSelectsTheJapaneseTable) {
  struct Case {
    uint16_t language;
    std::u16string_view expected;
  };
  // 0x0411 is Japanese with the region Japan; 0x0011 is the same language without a region and
  // still gets English, so the whole value counts, not just its language part.
  for (const Case& c : {Case{0x0411, u"アップデートチェック"}, Case{0x0409, u"Start update"},
                        Case{0x0804, u"Start update"}, Case{0x0011, u"Start update"}}) {
    strings::selectLanguage(c.language);
    EXPECT_EQ(strings::lookup(strings::kStartUpdate), c.expected) << std::hex << c.language;
    // The language is kept as given, even when its texts come from the English table.
    EXPECT_EQ(strings::uiLanguage(), c.language);
  }
}

TEST_F(StringTableTest, MissingIdsGiveTheEmptyText) {
  // The cast lets numbers that belong to no row reach lookup().
  for (int32_t id : {0, -1, 38, 999}) {
    EXPECT_EQ(strings::lookup(static_cast<strings::StringId>(id)), std::u16string_view()) << id;
  }
}

TEST_F(StringTableTest, TextsKeepTheirExactSpacingAndLineEnds) {
  EXPECT_EQ(strings::lookup(strings::kConnecting), std::u16string_view(u"Connecting to server.. \r\n"));
  EXPECT_EQ(strings::lookup(strings::kDownloadSize), std::u16string_view(u" - %d bytes:"));
  EXPECT_EQ(strings::lookup(strings::kDownloadOk), std::u16string_view(u" OK\r\n"));
  EXPECT_EQ(strings::lookup(strings::kClientUpdateFirst),
            std::u16string_view(u"An application update is needed. Please click on \"Update\" button first"));
  strings::selectLanguage(platform::kLangJapanese);
  EXPECT_EQ(strings::lookup(strings::kMainCaption), std::u16string_view(u"%s  ｱｯﾌﾟﾃﾞｰﾄ (v%s)"));
  EXPECT_EQ(strings::lookup(strings::kPostalCode), std::u16string_view(u"  〒"));
  EXPECT_EQ(strings::lookup(strings::kDownloadingClient), std::u16string_view(u"Downloading client udate... \r\n"));
}

TEST_F(StringTableTest, EveryRowHasBothTextsUnderItsOwnId) {
  std::set<int32_t> ids;
  for (const strings::StringRow& row : strings::stringRows()) {
    ids.insert(row.id);
    // These assertions stop the test before a string_view is built from a null pointer, which
    // would be undefined.
    ASSERT_NE(row.english, nullptr) << row.id;
    ASSERT_NE(row.japanese, nullptr) << row.id;
    EXPECT_NE(std::u16string_view(row.english), u"") << row.id;
    EXPECT_NE(std::u16string_view(row.japanese), u"") << row.id;
  }
  // A set drops duplicates, so two rows sharing an id would make it smaller than the table.
  EXPECT_EQ(ids.size(), strings::stringRows().size());
  // Adding or removing a row means changing this count.
  EXPECT_EQ(ids.size(), 77u);
}

TEST_F(StringTableTest, FormatFillsPlaceholdersInOrderAndNeverReparsesArguments) {
  EXPECT_EQ(strings::format(strings::lookup(strings::kMainCaption), {u"MERIDAX", u"308"}),
            u"MERIDAX software update (v308)");
  EXPECT_EQ(strings::formatNumber(strings::lookup(strings::kCannotCreateFile), 1005), u"Cannot create file (1005)");
  // The "%d" that arrives inside the argument stays as text, since inserted text is not scanned
  // again.
  EXPECT_EQ(strings::format(u"%s (#2)", {u"100%d"}), u"100%d (#2)");
  // With too few arguments, the placeholders left over stay as they are.
  EXPECT_EQ(strings::format(u"%s and %s", {u"one"}), u"one and %s");
  EXPECT_EQ(strings::formatNumber(u" - %d bytes:", -2), u" - -2 bytes:");
}

}  // namespace
