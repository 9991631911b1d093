#include "selfupdate/executable_swap.h"

#include <cstdio>
#include <string>

#include "platform/sleep.h"

namespace selfupdate {

using update::kClientName;
using update::kOldClientName;
namespace {

constexpr size_t kShortestProgramPath = 11;
// The old client waits 200 ms before it starts us and then closes; this
// leaves it time to be gone before its file is renamed.
constexpr uint32_t kOldClientGraceMs = 500;

}  // namespace

void swapExecutables(std::string_view programPath) {
  if (programPath.size() < kShortestProgramPath || programPath.size() >= kProgramPathCapacity) return;
  const size_t slash = programPath.rfind('/');
  const std::string ownName(slash == std::string_view::npos ? programPath : programPath.substr(slash + 1));
  if (ownName == kClientName) return;

  platform::Sleep(kOldClientGraceMs);
  if (std::rename(kClientName, kOldClientName) != 0) return;
  if (std::rename(ownName.c_str(), kClientName) == 0) {
    std::remove(kOldClientName);
  } else {
    std::rename(kOldClientName, kClientName);
  }
}

}  // namespace selfupdate
