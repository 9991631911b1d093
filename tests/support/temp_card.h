#pragma once
// A fresh temporary directory that stands for the SD card root: it is the
// working directory while the object lives.

#include <filesystem>

#include "tests/support/temp_folder.h"

namespace testing_support {

class TempCard : public TempFolder {
 public:
  TempCard();
  explicit TempCard(const FixedPlace& place);
  ~TempCard();

  // A folder beside the card, off it, for links that lead away from the
  // card; made on first use and removed with the card.
  std::filesystem::path outside();

 private:
  std::filesystem::path outsidePath() const;
  std::filesystem::path m_previous;
};

}  // namespace testing_support
