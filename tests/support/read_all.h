#pragma once
// What a test's temporary output file holds, read from its start.

#include <cstdio>
#include <string>

namespace testing_support {

inline std::string readAll(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char buffer[256];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  return text;
}

}  // namespace testing_support
