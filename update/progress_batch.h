#pragma once
// The window's side of the status hand-over, made cheap for the worker:
// each report is taken on the thread that posts it, the handshake released
// at once, and what it brought (the text's new tail, the counters) kept in a
// batch that the display takes whole at its own pace. The worker still waits
// until its text is copied, and never writes it while it is read; it no
// longer waits for the display's thread to come round, and the display
// handles one batch a frame instead of one message a report.

#include <mutex>
#include <string>

#include "update/progress_reader.h"

namespace update {

class ProgressBatch {
 public:
  struct Batch {
    bool any = false;           // a report came since the last drain
    ProgressReport latest;      // the last of them
    bool textReplaced = false;  // `text` is the whole text, else what follows the text drained before
    std::u16string text;
  };

  // On WM_PROGRESS, on the posting thread. True when the batch was empty:
  // the display has to be told that one waits.
  bool take();

  // On the display's thread: what came since the last drain.
  Batch drain();

  // The worker's whole text as far as taken, for a display whose text was
  // changed by someone else since.
  std::u16string wholeText() const;

 private:
  mutable std::mutex m_mutex;
  ProgressReader m_reader;
  std::u16string m_taken;  // the worker's text as the reader brought it up
  Batch m_pending;
};

}  // namespace update
