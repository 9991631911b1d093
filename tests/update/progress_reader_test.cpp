// The reader that the window and the console share: what a report hands
// over, and when the worker is released.

#include "update/progress_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "update/progress_state.h"

namespace {

struct Step {
  const char* what;
  const char16_t* workerText;  // nullptr: the worker leaves its text alone
  bool replaced = false;       // the worker says it replaced the text
  bool handshake = true;
  const char16_t* shownBefore = nullptr;  // nullptr: what the reader left
  const char16_t* shownAfter;
  bool textTaken = true;
  size_t newFrom = 0;
};

TEST(ProgressReaderTest, TakesWhatTheTextGainedOrTheWholeOfAChangedOne) {
  auto& progress = update::progressState();
  progress.statusText.clear();
  const Step steps[] = {
      {.what = "first report", .workerText = u"Connecting.. ", .shownAfter = u"Connecting.. ", .newFrom = 0},
      {.what = "grown",
       .workerText = u"Connecting.. \r\nFile a",
       .shownAfter = u"Connecting.. \r\nFile a",
       .newFrom = 13},
      {.what = "unchanged", .workerText = nullptr, .shownAfter = u"Connecting.. \r\nFile a", .newFrom = 21},
      {.what = "download progress without the handshake",
       .workerText = u"Connecting.. \r\nFile a OK",
       .handshake = false,
       .shownAfter = u"Connecting.. \r\nFile a",
       .textTaken = false},
      {.what = "the tail held back above comes with the next handshake",
       .workerText = nullptr,
       .shownAfter = u"Connecting.. \r\nFile a OK",
       .newFrom = 21},
      {.what = "replaced by a longer text",
       .workerText = u"Downloading client....",
       .replaced = true,
       .shownAfter = u"Downloading client....",
       .newFrom = 0},
      {.what = "shrunk without a word", .workerText = u"New run", .shownAfter = u"New run", .newFrom = 0},
      {.what = "the shown text changed by someone else",
       .workerText = u"New run, more",
       .shownBefore = u"typed over",
       .shownAfter = u"New run, more",
       .newFrom = 0},
  };
  update::ProgressReader reader;
  std::u16string shown;
  int32_t counter = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.workerText) {
      if (step.replaced) {
        update::replaceStatusText(step.workerText);
      } else {
        progress.statusText = step.workerText;
      }
    }
    if (step.shownBefore) shown = step.shownBefore;
    progress.current.store(++counter);
    progress.total.store(100 + counter);
    progress.handshake.store(step.handshake);

    const update::ProgressReport report = reader.take(shown);

    EXPECT_EQ(report.current, counter);
    EXPECT_EQ(report.total, 100 + counter);
    EXPECT_EQ(report.textTaken, step.textTaken);
    if (step.textTaken) {
      EXPECT_EQ(report.newFrom, step.newFrom);
    }
    EXPECT_EQ(shown, step.shownAfter);
    EXPECT_FALSE(progress.handshake.load()) << "the worker is released";
  }
}

// A large file moves the bar by the share of it that arrived; the label's
// counters stay the files'.
TEST(ProgressReaderTest, TheBarMovesWithinAFileItsLabelStillCountsFiles) {
  struct Case {
    const char* what;
    int32_t current, total;
    uint64_t fileBytes, fileSize;
    update::BarPosition bar;
  };
  const Case cases[] = {
      {"no file on its way", 1, 4, 0, 0, {4, 1}},
      {"a quarter of the second file", 1, 4, 15, 60, {4000, 1250}},
      {"the whole of it", 1, 4, 60, 60, {4000, 2000}},
      {"more bytes than listed count as the whole", 1, 4, 90, 60, {4000, 2000}},
      {"steps kept within 16 bits", 0, 1000, 30, 60, {65000, 32}},
      {"too many files for a finer step", 5, 40000, 30, 60, {40000, 5}},
      {"no files", 0, 0, 30, 60, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    update::ProgressReport report;
    report.current = c.current;
    report.total = c.total;
    report.fileBytes = c.fileBytes;
    report.fileSize = c.fileSize;
    EXPECT_EQ(update::barPosition(report), c.bar);
  }

  // The reader hands over the file's figures, and none once it is done.
  auto& progress = update::progressState();
  update::ProgressReader reader;
  std::u16string shown;
  const auto fetch = update::fileProgressTo(nullptr, 1000);
  fetch(1002, 502);  // the reply's two-byte marker is not the file's
  EXPECT_EQ(reader.take(shown).fileBytes, 500u);
  EXPECT_EQ(reader.take(shown).fileSize, 1000u);
  update::endFileProgress();
  progress.fileBytes.store(7);
  EXPECT_EQ(reader.take(shown).fileSize, 0u);
  EXPECT_EQ(reader.take(shown).fileBytes, 0u);
}

}  // namespace
