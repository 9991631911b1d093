/*
 * Checks the way from a named folder, or from the running program's path, to an entered card.
 * cardCandidate picks the folder, enterCard decides whether it may be used and makes it the
 * working directory, and cardProgramPath builds on the entered card. Whether the folder was named
 * travels along with it, since a blank folder is accepted only then. The working directory belongs
 * to the whole process, so the fixture puts it back after a test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/card_directory.h"
#include "platform/ui_language.h"
#include "platform/utf.h"
#include "tests/support/temp_folder.h"
#include "update/card_location.h"
#include "update/card_texts.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;
using update::CardRefusal;

// Entering a card changes the working directory; each test gets its own back.
class CardLocationTest : public ::testing::Test {
 protected:
  // The destructor body runs before the members are destroyed, so the process has left the card by
  // the time folder's own destructor runs.
  ~CardLocationTest() override { fs::current_path(m_previous); }
  TempFolder folder{"meridax-place"};

 private:
  // Read while the fixture is constructed, before a test body can enter a card.
  fs::path m_previous = fs::current_path();
};

// One marker is enough, but it needs the exact name and the right kind: pass.ini as a folder or
// wifi as a file does not count. The link case points at a regular file, so a check that followed
// links would give the wrong answer. The case with capitals counts on a file system that tells
// case apart.
TEST_F(CardLocationTest, AFolderLooksLikeACardByAnyOfItsFiles) {
  struct Case {
    const char* what;
    void (*lay)(const TempFolder&);
    bool card;
  };
  const Case cases[] = {
      {"nothing", [](const TempFolder&) {}, false},
      {"pass.ini", [](const TempFolder& f) { f.write("pass.ini", "serial=1\n"); }, true},
      {"ver.dat", [](const TempFolder& f) { f.write("ver.dat", ""); }, true},
      {"meridax.exe", [](const TempFolder& f) { f.write("meridax.exe", "program"); }, true},
      {"wifi folder", [](const TempFolder& f) { fs::create_directory(f.root() / "wifi"); }, true},
      {"other files only",
       [](const TempFolder& f) {
         f.write("notes.txt", "x");
         f.write("new_meridax.exe", "x");
       },
       false},
      {"wifi as a file", [](const TempFolder& f) { f.write("wifi", "x"); }, false},
      {"pass.ini as a folder", [](const TempFolder& f) { fs::create_directory(f.root() / "pass.ini"); }, false},
      {"pass.ini as a link",
       [](const TempFolder& f) { fs::create_symlink(f.write("elsewhere", "x"), f.root() / "pass.ini"); }, false},
      {"PASS.INI in capitals", [](const TempFolder& f) { f.write("PASS.INI", "x"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder for each case keeps one case's marker from making the next look like a card.
    TempFolder card("meridax-looks");
    c.lay(card);
    const auto directory = platform::CardDirectory::open(card.root());
    ASSERT_TRUE(directory);
    EXPECT_EQ(update::looksLikeCard(*directory), c.card);
  }
}

// A named folder wins even when the program sits in another one. Without it the program's file
// name decides, compared with case: meridax.exe and new_meridax.exe give their parent folder,
// while old_meridax.exe and an empty path give nothing. The test creates none of these folders, so
// the answer has to come from the paths alone.
TEST_F(CardLocationTest, CandidateIsTheNamedFolderElseTheFolderOfTheCardsClient) {
  struct Case {
    std::optional<fs::path> named;
    fs::path program;
    std::optional<fs::path> folder;
    bool isNamed;
  };
  const Case cases[] = {
      {"/media/me/CARD", "/media/other/meridax.exe", "/media/me/CARD", true},
      {std::nullopt, "/media/me/CARD/meridax.exe", "/media/me/CARD", false},
      {std::nullopt, "/media/me/CARD/new_meridax.exe", "/media/me/CARD", false},
      {std::nullopt, "/usr/bin/meridax", std::nullopt, false},
      {std::nullopt, "/media/me/CARD/MERIDAX.EXE", std::nullopt, false},
      {std::nullopt, "/media/me/CARD/old_meridax.exe", std::nullopt, false},
      {std::nullopt, "", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const auto candidate = update::cardCandidate(c.named, c.program);
    ASSERT_EQ(candidate.has_value(), c.folder.has_value());
    if (!candidate) continue;
    EXPECT_EQ(candidate->folder, *c.folder);
    EXPECT_EQ(candidate->named, c.isNamed);
  }
}

// The same blank folder is offered first unnamed and then named, so only that flag can change the
// answer. Both refusals must leave the working directory as it was.
TEST_F(CardLocationTest, ABlankFolderIsEnteredOnlyWhenNamed) {
  const fs::path before = fs::current_path();
  const update::CardEntry refused = update::enterCard({folder.root(), false}, "/usr/bin/meridax");
  EXPECT_FALSE(refused.card);
  EXPECT_EQ(refused.refusal, CardRefusal::NotACard);
  EXPECT_EQ(fs::current_path(), before);

  const update::CardEntry missing = update::enterCard({folder.root() / "gone", true}, "/usr/bin/meridax");
  EXPECT_FALSE(missing.card);
  EXPECT_EQ(missing.refusal, CardRefusal::NotAFolder);
  EXPECT_EQ(fs::current_path(), before);

  const update::CardEntry named = update::enterCard({folder.root(), true}, "/usr/bin/meridax");
  ASSERT_TRUE(named.card);
  // The temporary folder's own path may run through a link, so the expected side is made canonical
  // as well.
  EXPECT_EQ(named.card->folder, fs::canonical(folder.root()));
  EXPECT_EQ(fs::current_path(), fs::canonical(folder.root()));
  EXPECT_FALSE(named.card->ownClient);
  // An installed copy's logs are the card's, beside where its client sits.
  EXPECT_EQ(update::cardProgramPath(*named.card, "/usr/bin/meridax"),
            platform::utf8ToUtf16((fs::canonical(folder.root()) / "meridax.exe").native()));
}

TEST_F(CardLocationTest, TheCardsOwnClientIsKnownAsSuch) {
  const fs::path program = folder.write("meridax.exe", "program");
  // Reached through a link to the card, as a mount point may be.
  const fs::path link = folder.root().string() + "-link";
  fs::create_directory_symlink(folder.root(), link);
  // The dereference relies on the file name meridax.exe, for which cardCandidate gives a folder.
  // That folder is unnamed, so it is accepted for the client lying in it, and ownClient has to
  // hold although the program's path goes through the link and the card's folder is canonical.
  const update::CardEntry entry =
      update::enterCard(*update::cardCandidate(std::nullopt, link / "meridax.exe"), link / "meridax.exe");
  // The link lies beside the folder, not in it, and goes before the first ASSERT, which could end
  // the test early and leave it behind.
  fs::remove(link);
  ASSERT_TRUE(entry.card);
  EXPECT_TRUE(entry.card->ownClient);
  EXPECT_EQ(entry.card->folder, fs::canonical(folder.root()));
  EXPECT_EQ(update::cardProgramPath(*entry.card, program), platform::utf8ToUtf16(program.native()));

  // The same program given another card is no client of that one.
  TempFolder other("meridax-other");
  // This folder is blank, so it has to be named to be entered at all.
  const update::CardEntry elsewhere = update::enterCard({other.root(), true}, program);
  ASSERT_TRUE(elsewhere.card);
  EXPECT_FALSE(elsewhere.card->ownClient);
}

// The folder's name is Japanese, so it has to survive the conversion to UTF-16 in the English
// texts too.
TEST_F(CardLocationTest, TextsNameTheFolderInEitherLanguage) {
  const fs::path card = "/media/me/カード";
  EXPECT_EQ(update::cardLine(card, platform::kLangEnglishUS), u"Card: /media/me/カード");
  EXPECT_EQ(update::cardLine(card, platform::kLangJapanese), u"カード: /media/me/カード");
  for (const uint16_t language : {platform::kLangEnglishUS, platform::kLangJapanese}) {
    for (const CardRefusal refusal : {CardRefusal::NotACard, CardRefusal::NotAFolder}) {
      const std::u16string text = update::refusalText(refusal, card, language);
      // Position 0 means that the text starts with the folder's path, for both refusals and in
      // both languages.
      EXPECT_EQ(text.find(u"/media/me/カード"), 0u) << platform::utf16ToUtf8(text);
    }
    EXPECT_NE(update::refusalText(CardRefusal::NotACard, card, language).find(u"--card"), std::u16string::npos);
  }
  // With no refusal the text is empty, not the folder's path on its own.
  EXPECT_EQ(update::refusalText(CardRefusal::None, card, platform::kLangEnglishUS), u"");
}

}  // namespace
