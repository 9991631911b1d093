#pragma once
// The reading side of the status hand-over, one for whatever shows a run (the
// window, the console): it keeps how much of the worker's text it has taken
// and of which revision, so that each report costs what the text gained, not
// the whole log.

#include <cstddef>
#include <cstdint>
#include <string>

namespace update {

// What one WM_PROGRESS gave the reader.
struct ProgressReport {
  int32_t current = 0;
  int32_t total = 0;
  // The file on its way: its bytes that arrived of its size; 0 of 0 when
  // no file is being fetched.
  uint64_t fileBytes = 0;
  uint64_t fileSize = 0;
  // Of fileBytes, those the network carried: fewer when the card held the
  // rest (a download taken up, blocks of an old copy).
  uint64_t fetchedBytes = 0;
  // Where the run stands in bytes when the list's sizes are known: the
  // listed sizes of the entries before the current one, and what arrived of
  // the file on its way, of the sum of all listed sizes. 0 of 0 otherwise.
  uint64_t runBytes = 0;
  uint64_t runSize = 0;
  // The worker handed its text over with this report; the shown text is new
  // from `newFrom` on (0 when it was taken whole).
  bool textTaken = false;
  size_t newFrom = 0;
};

// Where a progress bar of files stands: `position` of `range`. When the
// list's sizes are known (and not all 0), the bar is of bytes: a 60 MB file
// among small ones takes most of it. Otherwise a file on its way moves it by
// its share of bytes, in finer steps of each file (as many as keep the range
// within 16 bits, at most 1000); without one, or with too many files for a
// finer step, the range is the number of files.
struct BarPosition {
  int32_t range = 0;
  int32_t position = 0;
  bool operator==(const BarPosition&) const = default;
};
BarPosition barPosition(const ProgressReport& report);

class ProgressReader {
 public:
  // On WM_PROGRESS, on the thread that shows the run. Reads the counters.
  // When the report carries the handshake, brings `shown` up to the worker's
  // text (the added tail; the whole text when the worker replaced it, it
  // shrank, or `shown` is no longer what this reader left in it) and
  // releases the worker. A report without the handshake (a download's
  // progress) leaves the text alone: the worker may be writing it.
  ProgressReport take(std::u16string& shown);

 private:
  size_t m_taken = 0;       // length of the worker's text held in `shown`
  uint32_t m_revision = 0;  // of the worker's text held in `shown`
};

}  // namespace update
