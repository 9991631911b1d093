// The reader that the window and the console share: what a report hands
// over, and when the worker is released.

#include "update/progress_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/progress_batch.h"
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

// With the list's sizes known the bar is of bytes: a 60 MB file among four
// small ones takes nearly all of it, not a fifth.
TEST(ProgressReaderTest, WithTheListsSizesTheBarGoesByBytes) {
  auto& progress = update::progressState();
  constexpr uint64_t kLarge = 60'000'000;
  progress.setListSizes({1000, kLarge, 1000, 1000, 1000});
  progress.total.store(5);
  struct Case {
    const char* what;
    int32_t current;
    uint64_t fileBytes, fileSize;
    uint64_t runBytes;
  };
  const Case cases[] = {
      {"at the start", 0, 0, 0, 0},
      {"half of the large file", 1, kLarge / 2, kLarge, 1000 + kLarge / 2},
      {"past the large file", 2, 0, 0, 1000 + kLarge},
      {"all through", 5, 0, 0, kLarge + 4000},
      {"a counter past the list stays at its end", 9, 0, 0, kLarge + 4000},
  };
  update::ProgressReader reader;
  std::u16string shown;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    progress.current.store(c.current);
    progress.fileSize.store(c.fileSize);
    progress.fileBytes.store(c.fileBytes);
    const update::ProgressReport report = reader.take(shown);
    EXPECT_EQ(report.runSize, kLarge + 4000);
    EXPECT_EQ(report.runBytes, c.runBytes);
    EXPECT_EQ(update::barPosition(report),
              (update::BarPosition{0xFFFF, static_cast<int32_t>(c.runBytes * 0xFFFF / (kLarge + 4000))}));
  }

  // A list of empty files, or none at all, counts files again.
  for (const std::vector<uint64_t>& sizes : {std::vector<uint64_t>{0, 0}, std::vector<uint64_t>{}}) {
    progress.setListSizes(sizes);
    progress.current.store(1);
    progress.total.store(2);
    const update::ProgressReport report = reader.take(shown);
    EXPECT_EQ(report.runSize, 0u);
    EXPECT_EQ(update::barPosition(report), (update::BarPosition{2, 1}));
  }
  progress.fileSize.store(0);
  progress.fileBytes.store(0);
}

// The window's batch: each report is taken where it is posted and the worker
// released at once; the display gets what came since it last looked, the
// text's new tail or the whole of a replaced text.
TEST(ProgressBatchTest, CollectsReportsUntilTheDisplayDrainsThem) {
  auto& progress = update::progressState();
  update::ProgressBatch batch;
  update::replaceStatusText(u"Connecting.. ");
  const auto report = [&](int32_t current) {
    progress.current.store(current);
    progress.handshake.store(true);
    const bool wake = batch.take();
    EXPECT_FALSE(progress.handshake.load()) << "the worker waits for nobody";
    return wake;
  };

  EXPECT_TRUE(report(0)) << "the first report of a batch wakes the display";
  progress.statusText += u"\r\nFile a";
  EXPECT_FALSE(report(1));
  progress.statusText += u" OK";
  EXPECT_FALSE(report(2));
  update::ProgressBatch::Batch drained = batch.drain();
  EXPECT_TRUE(drained.any);
  EXPECT_TRUE(drained.textReplaced);
  EXPECT_EQ(drained.text, u"Connecting.. \r\nFile a OK");
  EXPECT_EQ(drained.latest.current, 2);

  EXPECT_FALSE(batch.drain().any) << "nothing came since";
  progress.statusText += u"\r\nFile b";
  EXPECT_TRUE(report(3));
  drained = batch.drain();
  EXPECT_FALSE(drained.textReplaced);
  EXPECT_EQ(drained.text, u"\r\nFile b");

  // A report without the handshake brings the counters, not the text.
  progress.statusText += u" OK";
  progress.current.store(4);
  EXPECT_TRUE(batch.take());
  drained = batch.drain();
  EXPECT_TRUE(drained.text.empty());
  EXPECT_EQ(drained.latest.current, 4);

  // Replaced, then added to, within one batch: the whole new text.
  update::replaceStatusText(u"Downloading client");
  EXPECT_TRUE(report(0));
  progress.statusText += u"....";
  EXPECT_FALSE(report(0));
  drained = batch.drain();
  EXPECT_TRUE(drained.textReplaced);
  EXPECT_EQ(drained.text, u"Downloading client....");
  EXPECT_EQ(batch.wholeText(), u"Downloading client....");
}

}  // namespace
