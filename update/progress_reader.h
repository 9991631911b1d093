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
  // The worker handed its text over with this report; the shown text is new
  // from `newFrom` on (0 when it was taken whole).
  bool textTaken = false;
  size_t newFrom = 0;
};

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
