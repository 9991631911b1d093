// Sizes, rates and durations in the one style both front ends show, and the
// window's line of a run's figures in both languages.

#include "text/byte_figures.h"

#include <gtest/gtest.h>

#include "platform/ui_language.h"
#include "text/string_table.h"

namespace {

TEST(ByteFigures, SizesAndDurations) {
  struct Size {
    uint64_t bytes;
    const char* figure;
  };
  // The values sit on the unit borders. The unit is chosen before rounding, so 1048575, one byte
  // short of a MiB, shows as 1024.0 KiB and not 1.0 MiB. TiB is the largest unit, so 2^50 bytes
  // stay 1024.0 TiB.
  const Size sizes[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1048575, "1024.0 KiB"},
      {1048576, "1.0 MiB"},
      {62914560, "60.0 MiB"},
      {1ull << 40, "1.0 TiB"},
      {1ull << 50, "1024.0 TiB"},
  };
  for (const Size& s : sizes) EXPECT_EQ(strings::byteFigure(s.bytes), s.figure) << s.bytes;

  struct Duration {
    double seconds;
    const char* figure;
  };
  // Part seconds round up: 0.2 gives 0:01, and 3599.5 becomes 3600, which brings in the hours. A
  // negative time shows as zero.
  const Duration durations[] = {{0, "0:00"},         {0.2, "0:01"},     {59, "0:59"}, {61, "1:01"},
                                {3599.5, "1:00:00"}, {3723, "1:02:03"}, {-4, "0:00"}};
  for (const Duration& d : durations) EXPECT_EQ(strings::durationFigure(d.seconds), d.figure) << d.seconds;

  // No rate comes back for too short a time or for no bytes; otherwise it is bytes over seconds,
  // 3000 / 1.5 = 2000.
  EXPECT_FALSE(strings::transferRate(1000, 0.4)) << "too early for a rate";
  EXPECT_FALSE(strings::transferRate(0, 3));
  EXPECT_DOUBLE_EQ(*strings::transferRate(3000, 1.5), 2000);
}

TEST(ByteFigures, TheRunsLineInBothLanguages) {
  constexpr uint64_t kMiB = 1024 * 1024;
  struct Case {
    const char* what;
    strings::RunFigures figures;
    const char16_t* english;
    const char16_t* japanese;
  };
  // In the first case 3 MiB in 1.5 s is 2 MiB/s, and the run's remaining 60 MiB take 30 s. In the
  // second only the file's 57 MiB can be counted: 28.5 s, rounded up to 0:29. Figures that are not
  // known show as dashes.
  const Case cases[] = {
      {"a file at 2 MiB/s, the run's time left",
       {.fileBytes = 3 * kMiB, .fileSize = 60 * kMiB, .fileSeconds = 1.5, .runBytes = 20 * kMiB, .runSize = 80 * kMiB},
       u"This file: 3.0 MiB of 60.0 MiB    All: 20.0 MiB of 80.0 MiB    2.0 MiB/s    0:30 left",
       u"このファイル: 3.0 MiB / 60.0 MiB　　全体: 20.0 MiB / 80.0 MiB　　2.0 MiB/秒　　残り 0:30"},
      {"the list's sizes unknown: the file's time left",
       {.fileBytes = 3 * kMiB, .fileSize = 60 * kMiB, .fileSeconds = 1.5},
       u"This file: 3.0 MiB of 60.0 MiB    All: -- of --    2.0 MiB/s    0:29 left",
       u"このファイル: 3.0 MiB / 60.0 MiB　　全体: -- / --　　2.0 MiB/秒　　残り 0:29"},
      {"too early for a rate",
       {.fileBytes = 512, .fileSize = 2048, .fileSeconds = 0.1, .runBytes = 512, .runSize = 4096},
       u"This file: 512 B of 2.0 KiB    All: 512 B of 4.0 KiB    --/s    -- left",
       u"このファイル: 512 B / 2.0 KiB　　全体: 512 B / 4.0 KiB　　--/秒　　残り --"},
      {"between files",
       {.runBytes = 4096, .runSize = 4096},
       u"This file: -- of --    All: 4.0 KiB of 4.0 KiB    --/s    -- left",
       u"このファイル: -- / --　　全体: 4.0 KiB / 4.0 KiB　　--/秒　　残り --"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    strings::selectLanguage(platform::kLangEnglishUS);
    EXPECT_EQ(strings::runFiguresLine(c.figures), c.english);
    strings::selectLanguage(platform::kLangJapanese);
    EXPECT_EQ(strings::runFiguresLine(c.figures), c.japanese);
  }
  // The selected language outlives the test, so English is put back for those that run after it in
  // this process.
  strings::selectLanguage(platform::kLangEnglishUS);
}

}  // namespace
