#include "tests/support/temp_card.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testing_support {

TempCard::TempCard() : m_previous(std::filesystem::current_path()) {
  std::string pattern = (std::filesystem::temp_directory_path() / "meridax-card-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary card");
  m_root = pattern;
  std::filesystem::current_path(m_root);
}

TempCard::~TempCard() {
  std::error_code error;
  std::filesystem::current_path(m_previous, error);
  std::filesystem::remove_all(m_root, error);
  std::filesystem::remove_all(outsidePath(), error);
}

void TempCard::write(const std::filesystem::path& name, std::string_view bytes) const {
  const auto path = m_root / name;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempCard::read(const std::filesystem::path& name) const {
  std::ifstream file(m_root / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::filesystem::path TempCard::outsidePath() const { return m_root.string() + "-outside"; }

std::filesystem::path TempCard::outside() {
  std::filesystem::create_directories(outsidePath());
  return outsidePath();
}

bool TempCard::exists(const std::filesystem::path& name) const { return std::filesystem::exists(m_root / name); }

}  // namespace testing_support
