#pragma once
// Helpers of the server tests: a scratch folder for catalog and
// configuration files, removed again at the end of the test, and digests
// written as hex.

#include <string>
#include <string_view>

#include "net/update_protocol.h"
#include "tests/support/temp_folder.h"

namespace server_test {

// Each test's own folder for catalog and configuration files.
class ScratchDir : public testing_support::TempFolder {
 public:
  ScratchDir() : TempFolder("meridax-server") {}
};

inline net::Digest digestFromHex(std::string_view hex) {
  net::Digest digest{};
  for (size_t i = 0; i < digest.size(); ++i) {
    digest[i] = static_cast<uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  }
  return digest;
}

}  // namespace server_test
