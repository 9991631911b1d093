#pragma once
// A window that handles posted messages on the poster's thread: it records
// each one and, on a progress report, takes the status text as the main
// window does (through the same reader) before it releases the worker.

#include <mutex>
#include <string>
#include <vector>

#include "platform/window_messages.h"
#include "update/progress_reader.h"

namespace testing_support {

struct PostedMessage {
  uint32_t message;
  uintptr_t wParam;
  bool operator==(const PostedMessage&) const = default;
};

class RecordingWindow : public platform::MessageTarget {
 public:
  void postMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

  std::vector<PostedMessage> posted() const;
  std::vector<std::u16string> statusSnapshots() const;
  std::u16string lastStatus() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<PostedMessage> m_posted;
  std::vector<std::u16string> m_snapshots;
  update::ProgressReader m_reader;
  std::u16string m_status;
};

}  // namespace testing_support
