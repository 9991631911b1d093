#pragma once
// Whether a download is under way in a folder of the card: its temporary
// is there and already holds written bytes.

#include <filesystem>
#include <string_view>

namespace testing_support {

inline bool downloadTemporaryHoldsBytes(const std::filesystem::path& folder) {
  constexpr std::string_view kPrefix = ".meridax-download-";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().filename().string().starts_with(kPrefix) && entry.file_size(error) > 0 && !error) return true;
  }
  return false;
}

}  // namespace testing_support
