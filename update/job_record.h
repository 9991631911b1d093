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
  bool finishingSelfUpdate = false;  // the program was started with "e" by the client it replaces
};

// The program path a job gets from the program's full path: the path itself
// when it fits the record, else nothing. A cut path would name another
// directory, and the log upload deletes the "logs" beside it.
inline std::u16string jobProgramPath(std::u16string fullPath) {
  if (fullPath.size() > JobRecord::kProgramPathCapacity) fullPath.clear();
  return fullPath;
}

}  // namespace update
