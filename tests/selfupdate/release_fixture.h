#pragma once
// Key pairs and signed releases for the tests, made with the maker's own
// signing code.

#include <filesystem>
#include <string>
#include <string_view>

#include "selfupdate/release_signature.h"
#include "tests/support/temp_folder.h"

namespace selfupdate_testing {

// A fresh key pair in a temporary folder of its own, removed at the end.
class KeyPair {
 public:
  KeyPair();

  const std::filesystem::path& folder() const { return m_folder.root(); }
  std::filesystem::path privateFile() const;
  std::filesystem::path publicFile() const;
  const selfupdate::ReleaseKey& privateKey() const { return m_private; }
  const selfupdate::ReleaseKey& publicKey() const { return m_public; }

 private:
  testing_support::TempFolder m_folder{"meridax-keys"};
  selfupdate::ReleaseKey m_private;
  selfupdate::ReleaseKey m_public;
};

// The private key of the key pair this build made for itself, which the
// programs of this build trust; empty in a build that trusts a maker's key.
selfupdate::ReleaseKey buildSigningKey();

// `bytes` with a signature trailer of `key` appended.
std::string signedRelease(std::string_view bytes, const selfupdate::ReleaseKey& key);

std::string readFile(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, std::string_view bytes);

// Program-like bytes: an ELF header and some body.
std::string sampleProgram(size_t size);

}  // namespace selfupdate_testing
