#pragma once
// A fresh temporary directory that stands for the SD card root: it is the
// working directory while the object lives.

#include <filesystem>
#include <string>
#include <string_view>

namespace testing_support {

class TempCard {
 public:
  TempCard();
  ~TempCard();
  TempCard(const TempCard&) = delete;
  TempCard& operator=(const TempCard&) = delete;

  const std::filesystem::path& root() const { return m_root; }
  void write(const std::filesystem::path& name, std::string_view bytes) const;
  std::string read(const std::filesystem::path& name) const;
  bool exists(const std::filesystem::path& name) const;
  // A folder beside the card, off it, for links that lead away from the
  // card; made on first use and removed with the card.
  std::filesystem::path outside();

 private:
  std::filesystem::path outsidePath() const;
  std::filesystem::path m_root;
  std::filesystem::path m_previous;
};

}  // namespace testing_support
