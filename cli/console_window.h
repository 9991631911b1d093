#pragma once
// Stands in for the main window: shows the status text as it grows and the
// run's progress, and releases the worker after each progress report.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "cli/console_output.h"
#include "platform/window_messages.h"
#include "update/progress_reader.h"

namespace cli {

class ConsoleWindow : public platform::MessageTarget {
 public:
  explicit ConsoleWindow(ConsoleOutput& output) : m_output(&output) {}
  // The status on `out`, as a plain console run shows it.
  explicit ConsoleWindow(std::FILE* out)
      : m_own(std::make_unique<ConsoleOutput>(out, stderr, Output::Normal)), m_output(m_own.get()) {}
  void postMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

 private:
  std::unique_ptr<ConsoleOutput> m_own;
  ConsoleOutput* m_output;
  update::ProgressReader m_reader;
  std::u16string m_shown;  // the status text taken so far
  // The file on its way, for its rate: when it was first seen, and how far
  // it had got at the last report.
  std::chrono::steady_clock::time_point m_fileStart;
  uint64_t m_fileBytes = 0;
  uint64_t m_fileSize = 0;
};

}  // namespace cli
