#pragma once
// Stands in for the main window: prints the status text as it grows and
// releases the worker after each progress report.

#include <cstdio>
#include <string>

#include "platform/window_messages.h"
#include "update/progress_reader.h"

namespace cli {

class ConsoleWindow : public platform::MessageTarget {
 public:
  explicit ConsoleWindow(std::FILE* out) : m_out(out) {}
  void postMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

 private:
  std::FILE* m_out;
  update::ProgressReader m_reader;
  std::u16string m_shown;  // the status text printed so far
};

}  // namespace cli
