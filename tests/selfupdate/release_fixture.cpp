/*
 * Makes key pairs, signed releases and sample programs for the self-update tests. A KeyPair writes
 * its files to its own folder and loads both halves back, and signedRelease signs with a private
 * half by way of a temporary file. Failures in those two are thrown, so a test stops there instead
 * of going on with a useless key or release.
 */
#include "tests/selfupdate/release_fixture.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tools/release_signing.h"

namespace selfupdate_testing {

KeyPair::KeyPair() {
  std::string error;
  if (!tools::generateKeyPair(folder(), error)) throw std::runtime_error(error);
  m_private = tools::loadPrivateKey(privateFile(), error);
  m_public = tools::loadPublicKey(publicFile(), error);
  if (m_private.empty() || m_public.empty()) throw std::runtime_error(error);
}

std::filesystem::path KeyPair::privateFile() const { return folder() / tools::kPrivateKeyName; }
std::filesystem::path KeyPair::publicFile() const { return folder() / tools::kPublicKeyName; }

selfupdate::ReleaseKey buildSigningKey() {
  std::string error;
  return std::string_view(MERIDAX_BUILD_SIGNING_KEY).empty() ? selfupdate::ReleaseKey()
                                                             : tools::loadPrivateKey(MERIDAX_BUILD_SIGNING_KEY, error);
}

std::string signedRelease(std::string_view bytes, const selfupdate::ReleaseKey& key) {
  // Signing changes a file in place, so the bytes go to disk and are read back before this folder
  // is removed.
  const testing_support::TempFolder folder("meridax-release");
  const std::filesystem::path file = folder.write("meridax.exe", bytes);
  std::string error;
  if (!tools::signReleaseFile(file, key, error)) throw std::runtime_error(error);
  return readFile(file);
}

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string sampleProgram(size_t size) {
  // Split in two because the E would otherwise be read as one more hex digit of the escape before
  // it.
  std::string bytes(
      "\x7f"
      "ELF\x02\x01\x01",
      7);
  for (size_t i = bytes.size(); i < size; ++i) bytes += static_cast<char>((i * 131 + 7) & 0xFF);
  // Sizes below 7 skip the loop, and this cuts the header short instead.
  bytes.resize(size);
  return bytes;
}

}  // namespace selfupdate_testing
