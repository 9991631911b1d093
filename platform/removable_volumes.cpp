/*
 * Finds volumes in two steps: removableVolumeRoots builds candidate folders from the user's name,
 * and mountedVolumes lists the directories inside the roots it is given. It goes by directories
 * alone and does not consult the mount table.
 */
#include "platform/removable_volumes.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>

namespace platform {
namespace {

// The name the desktop mounts under: $USER as the session has it, else the
// account's own name.
std::string userName() {
  // The name becomes one path component below. A value with a slash could lead elsewhere, and a
  // leading one would replace "/media" altogether, so the account's name is used instead.
  if (const char* user = std::getenv("USER");
      user && *user && std::string_view(user).find('/') == std::string_view::npos) {
    return user;
  }
  if (const passwd* account = ::getpwuid(::getuid()); account && account->pw_name) return account->pw_name;
  return {};
}

}  // namespace

std::vector<std::filesystem::path> removableVolumeRoots() {
  const std::string user = userName();
  if (user.empty()) return {};
  return {std::filesystem::path("/media") / user, std::filesystem::path("/run/media") / user};
}

std::vector<std::filesystem::path> mountedVolumes(const std::vector<std::filesystem::path>& roots) {
  std::vector<std::filesystem::path> volumes;
  for (const auto& root : roots) {
    std::error_code error;
    std::vector<std::filesystem::path> found;
    // With an error_code a missing root does not throw; a failed step ends this root and keeps
    // what was found.
    for (std::filesystem::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
      std::error_code kindError;
      if (it->is_directory(kindError)) found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    volumes.insert(volumes.end(), found.begin(), found.end());
  }
  return volumes;
}

}  // namespace platform
