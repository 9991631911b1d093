#include "platform/module_path.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/utf.h"

namespace platform {

std::u16string moduleFileName() {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  // A program started from a sealed memory copy (the new client of a
  // self-update) has no file of its own: it is the file its starter copied
  // and named as its argv[0], by its full path.
  if (path.native().starts_with("/memfd:")) {
    std::ifstream commandLine("/proc/self/cmdline", std::ios::binary);
    std::string started;
    if (std::getline(commandLine, started, '\0') && started.starts_with('/')) return utf8ToUtf16(started);
  }
  return utf8ToUtf16(path.string());
}

}  // namespace platform
