#pragma once
// Helpers for driving the real widgets: waiting for the GUI thread's queue,
// answering message boxes, screenshots, the language in force.

#include <QWidget>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/person.h"
#include "tests/support/shown_message.h"
#include "tests/support/temp_folder.h"

namespace gui_testing {

// Handles events until `done` holds; false when it did not within the limit.
// The limit only guards against a hang: no test depends on timing.
bool pumpUntil(const std::function<bool()>& done, int limitMs = 20000);

// Handles what is already queued, including what it posts in turn.
void pumpPending();

// Waits until no worker thread runs any more.
bool waitForWorkers();

// build*/screenshots/<name>.png
std::string saveScreenshot(QWidget* widget, const std::string& name);
// The same with `front` (a message box) drawn over the middle of `back`.
std::string saveScreenshotOver(QWidget* back, QWidget* front, const std::string& name);

// The place in the build folder for the card of the death test now running.
testing_support::TempFolder::FixedPlace deathTestCardPlace();

class LanguageScope {
 public:
  explicit LanguageScope(uint16_t language);
  ~LanguageScope();
};

// Answers every message box while it lives: OK, or `questionAnswer` for a
// question, and keeps what was shown.
class MessageBoxRecorder {
 public:
  explicit MessageBoxRecorder(int questionAnswer = platform::IDNO);
  ~MessageBoxRecorder();
  std::vector<testing_support::ShownMessage> shown() const;
  std::vector<std::u16string> texts() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<testing_support::ShownMessage> m_shown;
};

}  // namespace gui_testing
