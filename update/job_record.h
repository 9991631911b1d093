#pragma once
// What the window hands a worker for one run. The worker owns it and releases
// it when the run has ended.

#include <string>

#include "platform/window_messages.h"

namespace update {

struct JobRecord {
  static constexpr size_t kProgramPathCapacity = 255;  // UTF-16 units

  platform::WindowHandle window = nullptr;
  std::u16string serialNumber;
  std::u16string password;
  std::u16string programPath;  // at most kProgramPathCapacity units
  int32_t notifyFlag = 0;
  bool batchFlag = false;
};

}  // namespace update
