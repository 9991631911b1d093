/*
 * Creates a folder, either under a unique name or at a fixed place, gives tests binary-exact file
 * access in it, and deletes the tree at the end.
 */
#include "tests/support/temp_folder.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testing_support {

TempFolder::TempFolder(std::string_view prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
  // mkdtemp replaces the six X characters in place, so afterwards the pattern holds the real path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder " + pattern);
  m_root = pattern;
}

TempFolder::TempFolder(const FixedPlace& place) : m_root(place.path) {
  std::filesystem::remove_all(m_root);
  std::filesystem::create_directories(m_root);
}

TempFolder::~TempFolder() {
  // The overload with an error code reports failure without throwing, which a destructor must not
  // do.
  std::error_code ignored;
  std::filesystem::remove_all(m_root, ignored);
}

std::filesystem::path TempFolder::write(const std::filesystem::path& name, std::string_view bytes) const {
  const auto path = m_root / name;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// A file that cannot be opened reads as empty; exists() tells the two apart.
std::string TempFolder::read(const std::filesystem::path& name) const {
  std::ifstream file(m_root / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool TempFolder::exists(const std::filesystem::path& name) const { return std::filesystem::exists(m_root / name); }

}  // namespace testing_support
