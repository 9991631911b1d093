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
  const auto root = platform::CardDirectory::root();
  if (!root) return;
  // Renames and removal act on the names, links among them, never on what
  // a link points to.
  if (!root->rename(kClientName, kOldClientName)) return;
  if (root->rename(ownName, kClientName)) {
    // An old copy that stays is replaced by the next swap.
    (void)root->remove(kOldClientName);
  } else {
    // Nothing more to try: the old name is what the next start looks for
    // first.
    (void)root->rename(kOldClientName, kClientName);
  }
  // The swap is done either way; a flush that fails leaves it to the card.
  (void)root->sync();
}

}  // namespace selfupdate
