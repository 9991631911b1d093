#include "platform/module_path.h"

#include <filesystem>
#include <system_error>

#include "platform/utf.h"

namespace platform {

std::u16string moduleFileName() {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return utf8ToUtf16(path.string());
}

}  // namespace platform
