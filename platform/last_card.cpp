/*
 * Keeps one absolute folder path in a small per-user file, closed by a newline that marks the
 * record as complete. Reading and writing both take the place from lastCardFile and hold the path
 * to the same rules, absolute and free of newlines, so a path that was accepted for writing also
 * passes on reading.
 */
#include "platform/last_card.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "platform/atomic_file.h"

namespace platform {
namespace {

// A path is written as its bytes and one line end; a name that holds a line
// end itself cannot be kept, and is not remembered.
constexpr char kEnd = '\n';

std::filesystem::path absoluteFolderFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  // An unset, empty or relative value counts as absent, so the result never depends on the working
  // directory.
  if (!value || value[0] != '/') return {};
  return value;
}

}  // namespace

std::filesystem::path lastCardFile() {
  std::filesystem::path config = absoluteFolderFromEnvironment("XDG_CONFIG_HOME");
  if (config.empty()) {
    const std::filesystem::path home = absoluteFolderFromEnvironment("HOME");
    if (home.empty()) return {};
    config = home / ".config";
  }
  return config / "meridax" / "last-card";
}

std::optional<std::filesystem::path> lastCard() {
  const std::filesystem::path file = lastCardFile();
  if (file.empty()) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Without the final newline the text was cut short or is no record of this kind.
  if (text.empty() || text.back() != kEnd) return std::nullopt;
  text.pop_back();
  if (text.empty() || text.front() != '/' || text.find(kEnd) != std::string::npos) return std::nullopt;
  return std::filesystem::path(text);
}

bool rememberLastCard(const std::filesystem::path& folder) {
  const std::string text = folder.native();
  if (!folder.is_absolute() || text.find(kEnd) != std::string::npos) return false;
  const std::filesystem::path file = lastCardFile();
  if (file.empty()) return false;
  std::error_code error;
  // Folders that already exist are no error here, so only a real failure stops the save.
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return false;
  return replaceFileAtomically(file, text + kEnd).ok();
}

}  // namespace platform
