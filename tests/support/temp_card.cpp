/*
 * Makes a temporary folder the working directory of the whole process and restores the earlier one
 * at the end.
 */
#include "tests/support/temp_card.h"

namespace testing_support {

TempCard::TempCard() : TempFolder("meridax-card"), m_previous(std::filesystem::current_path()) {
  std::filesystem::current_path(root());
}

TempCard::TempCard(const FixedPlace& place) : TempFolder(place), m_previous(std::filesystem::current_path()) {
  std::filesystem::current_path(root());
}

TempCard::~TempCard() {
  // This body runs before the base destructor deletes the root, so the process has already left
  // that folder.
  std::error_code error;
  std::filesystem::current_path(m_previous, error);
  std::filesystem::remove_all(outsidePath(), error);
}

std::filesystem::path TempCard::outsidePath() const { return root().string() + "-outside"; }

std::filesystem::path TempCard::outside() {
  std::filesystem::create_directories(outsidePath());
  return outsidePath();
}

}  // namespace testing_support
