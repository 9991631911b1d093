#include "update/file_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/hex.h"
#include "platform/unique_fd.h"
#include "update/card_paths.h"

namespace update {
namespace {

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Large reads keep the system calls few: md5sum's pace on a card of maps.
constexpr size_t kBlockSize = size_t{128} << 10;

}  // namespace

std::optional<net::Digest> md5OfDescriptor(int fd) {
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return std::nullopt;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  // Left uninitialised: zeroing it would cost a pass over as many bytes as
  // a small file holds.
  const auto block = std::make_unique_for_overwrite<unsigned char[]>(kBlockSize);
  for (;;) {
    const ssize_t got = ::read(fd, block.get(), kBlockSize);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (EVP_DigestUpdate(context.get(), block.get(), static_cast<size_t>(got)) != 1) return std::nullopt;
  }

  net::Digest result;
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), result.data(), &length) != 1 || length != result.size()) {
    return std::nullopt;
  }
  return result;
}

std::optional<net::Digest> md5OfFile(const std::filesystem::path& path) {
  const platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return std::nullopt;
  return md5OfDescriptor(file.get());
}

std::optional<std::string> digestOpenFile(int fd, net::Digest& digest) {
  const auto result = md5OfDescriptor(fd);
  if (!result) return std::nullopt;
  digest = *result;
  return platform::hexEncode(result->data(), result->size());
}

std::optional<std::string> digestFile(std::string_view cardName, net::Digest& digest) {
  const platform::UniqueFd file = openCardFile(cardName);
  if (!file) return std::nullopt;
  return digestOpenFile(file.get(), digest);
}

}  // namespace update
