#include "tests/selfupdate/release_fixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tools/release_signing.h"

namespace selfupdate_testing {
namespace {

std::filesystem::path makeTempFolder(const char* name) {
  std::string pattern = (std::filesystem::temp_directory_path() / name).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  return pattern;
}

}  // namespace

KeyPair::KeyPair() : m_folder(makeTempFolder("meridax-keys-XXXXXX")) {
  std::string error;
  if (!tools::generateKeyPair(m_folder, error)) throw std::runtime_error(error);
  m_private = tools::loadPrivateKey(privateFile(), error);
  m_public = tools::loadPublicKey(publicFile(), error);
  if (m_private.empty() || m_public.empty()) throw std::runtime_error(error);
}

KeyPair::~KeyPair() {
  std::error_code ignored;
  std::filesystem::remove_all(m_folder, ignored);
}

std::filesystem::path KeyPair::privateFile() const { return m_folder / tools::kPrivateKeyName; }
std::filesystem::path KeyPair::publicFile() const { return m_folder / tools::kPublicKeyName; }

selfupdate::ReleaseKey buildSigningKey() {
  std::string error;
  return std::string_view(MERIDAX_BUILD_SIGNING_KEY).empty() ? selfupdate::ReleaseKey()
                                                             : tools::loadPrivateKey(MERIDAX_BUILD_SIGNING_KEY, error);
}

std::string signedRelease(std::string_view bytes, const selfupdate::ReleaseKey& key) {
  const std::filesystem::path folder = makeTempFolder("meridax-release-XXXXXX");
  const std::filesystem::path file = folder / "meridax.exe";
  writeFile(file, bytes);
  std::string error;
  const bool signedOk = tools::signReleaseFile(file, key, error);
  std::string result = readFile(file);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  if (!signedOk) throw std::runtime_error(error);
  return result;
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
  std::string bytes(
      "\x7f"
      "ELF\x02\x01\x01",
      7);
  for (size_t i = bytes.size(); i < size; ++i) bytes += static_cast<char>((i * 131 + 7) & 0xFF);
  bytes.resize(size);
  return bytes;
}

}  // namespace selfupdate_testing
