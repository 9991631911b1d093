#pragma once
// Names for the rows of a parameterised test, made from the words that
// describe each row, so ctest lists "LinkedFolderNewSubfolder" where the
// table says "linked folder, new subfolder".

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace testing_support {

inline std::string caseName(std::string_view what) {
  std::string name;
  bool wordStart = true;
  for (const char c : what) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (!std::isalnum(byte)) {
      wordStart = true;
      continue;
    }
    name += wordStart ? static_cast<char>(std::toupper(byte)) : c;
    wordStart = false;
  }
  return name;
}

// For INSTANTIATE_TEST_SUITE_P over rows that have a `what`.
struct NameFromWhat {
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    return caseName(info.param.what);
  }
};

}  // namespace testing_support
