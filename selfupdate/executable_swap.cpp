#include "selfupdate/executable_swap.h"

#include <optional>
#include <string>

#include "platform/card_directory.h"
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
  const std::optional<platform::CardDirectory> root = platform::CardDirectory::root();
  if (!root) return;
  // Renames and removal act on the names, links among them, never on what
  // a link points to.
  if (!root->rename(kClientName, kOldClientName)) return;
  if (root->rename(ownName, kClientName)) {
    root->remove(kOldClientName);
  } else {
    root->rename(kOldClientName, kClientName);
  }
  root->sync();
}

}  // namespace selfupdate
