#pragma once
// Stands in for the main window: prints the status text as it grows and
// releases the worker after each progress report.

#include <cstddef>
#include <cstdio>

#include "platform/window_messages.h"

namespace cli {

class ConsoleWindow : public platform::MessageTarget {
 public:
  explicit ConsoleWindow(std::FILE* out) : m_out(out) {}
  void postMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

 private:
  std::FILE* m_out;
  size_t m_shownLength = 0;  // of the status text printed so far
  uint32_t m_shownRevision = 0;
};

}  // namespace cli
