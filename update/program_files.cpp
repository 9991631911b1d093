#include "update/program_files.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/ascii.h"
#include "update/client_names.h"

namespace update {
namespace {

constexpr std::array<std::string_view, 3> kProgramFiles = {kClientName, kNewClientName, kOldClientName};

// FAT also finds a long name by its 8.3 alias: new_meridax.exe answers to
// NEW_ME~1.EXE. Such an alias ends in "~" and digits before ".exe".
bool isShortAliasOfExe(std::string_view name) {
  constexpr std::string_view kExe = ".exe";
  if (name.size() <= kExe.size() || !platform::equalsIgnoringAsciiCase(name.substr(name.size() - kExe.size()), kExe))
    return false;
  std::string_view stem = name.substr(0, name.size() - kExe.size());
  const size_t tilde = stem.rfind('~');
  if (tilde == std::string_view::npos || tilde + 1 == stem.size()) return false;
  return std::all_of(stem.begin() + static_cast<std::ptrdiff_t>(tilde) + 1, stem.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool isProgramFile(const std::filesystem::path& cardRelative) {
  // ".\meridax.exe" spells the same file. FAT, the card's usual file system,
  // ignores letter case, and Linux's vfat drops trailing dots (Windows also
  // trailing blanks) from a name it creates.
  const std::filesystem::path normal = cardRelative.lexically_normal();
  if (normal.has_parent_path()) return false;
  std::string name = normal.string();
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  if (std::any_of(kProgramFiles.begin(), kProgramFiles.end(),
                  [&](std::string_view program) { return platform::equalsIgnoringAsciiCase(name, program); })) {
    return true;
  }
  // A release's download kept for the next one would be taken up as the
  // release's first bytes.
  if (platform::equalsIgnoringAsciiCase(std::string_view(name).substr(0, kReleaseTemporaryPrefix.size()),
                                        kReleaseTemporaryPrefix)) {
    return true;
  }
  return isShortAliasOfExe(name);
}

}  // namespace update
