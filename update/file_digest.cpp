#include "update/file_digest.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>

#include "platform/hex.h"
#include "update/card_paths.h"

namespace update {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::optional<net::Digest> md5OfFile(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return std::nullopt;

  unsigned char block[1024];
  for (;;) {
    const size_t read = std::fread(block, 1, sizeof block, file.get());
    if (read > 0 && EVP_DigestUpdate(context.get(), block, read) != 1) return std::nullopt;
    if (read < sizeof block) break;
  }
  if (std::ferror(file.get())) return std::nullopt;

  net::Digest result;
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), result.data(), &length) != 1 || length != result.size()) {
    return std::nullopt;
  }
  return result;
}

std::optional<std::string> digestFile(std::string_view cardName, net::Digest& digest) {
  const auto path = cardPath(cardName);
  if (!path) return std::nullopt;
  const auto result = md5OfFile(*path);
  if (!result) return std::nullopt;
  digest = *result;
  return platform::hexEncode(result->data(), result->size());
}

}  // namespace update
