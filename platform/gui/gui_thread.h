#pragma once
// Running a piece of work on the GUI thread from any thread. A worker that
// needs the person (a message box, a dialog) hands the work over and waits for
// the answer; on the GUI thread itself the work simply runs.

#include <functional>

namespace platform {

bool onGuiThread();

// Runs `work` on the GUI thread and returns when it has finished. Events
// posted earlier to the GUI thread are handled first, so a worker's
// progress reports and its message boxes reach the person in order.
void runOnGuiThread(const std::function<void()>& work);

template <class Result, class Work>
Result callOnGuiThread(Work&& work) {
  Result result{};
  runOnGuiThread([&] { result = work(); });
  return result;
}

}  // namespace platform
