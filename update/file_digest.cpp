/*
 * Computes the MD5 of a file's bytes through OpenSSL, block by block, so memory does not grow with
 * the file. The descriptor, path and card name functions all end in one hasher, whose context and
 * block are reused from call to call; two threads must not share it. A step that fails yields
 * nullopt, never a partial digest.
 */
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
struct DigestFree {
  void operator()(EVP_MD* digest) const { EVP_MD_free(digest); }
};

// Large reads keep the system calls few: md5sum's pace on a card of maps.
constexpr size_t kBlockSize = size_t{128} << 10;

}  // namespace

struct FileHasher::State {
  // Fetched once: an init with EVP_md5() looks the implementation up again
  // each time.
  std::unique_ptr<EVP_MD, DigestFree> md5{EVP_MD_fetch(nullptr, "MD5", nullptr)};
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context{EVP_MD_CTX_new()};
  // Left uninitialised: zeroing it would cost a pass over as many bytes as
  // a small file holds.
  std::unique_ptr<unsigned char[]> block = std::make_unique_for_overwrite<unsigned char[]>(kBlockSize);
};

FileHasher::FileHasher() : m_state(std::make_unique<State>()) {}

// Defined here, where State is complete, as the owning pointer needs to delete it.
FileHasher::~FileHasher() = default;

// Hashes from the descriptor's current offset to the end and leaves it there, so a second call
// needs a rewind.
std::optional<net::Digest> FileHasher::digestOf(int fd) {
  EVP_MD_CTX* context = m_state->context.get();
  // The init also clears whatever a read that failed midway left in the context.
  if (!m_state->md5 || !context || EVP_DigestInit_ex2(context, m_state->md5.get(), nullptr) != 1) {
    return std::nullopt;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  unsigned char* block = m_state->block.get();
  for (;;) {
    const ssize_t got = ::read(fd, block, kBlockSize);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (EVP_DigestUpdate(context, block, static_cast<size_t>(got)) != 1) return std::nullopt;
  }

  net::Digest result;
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context, result.data(), &length) != 1 || length != result.size()) return std::nullopt;
  return result;
}

// Makes a hasher for this one call, block and MD5 lookup included; a run over many files saves
// that by keeping one FileHasher.
std::optional<net::Digest> md5OfDescriptor(int fd) { return FileHasher().digestOf(fd); }

std::optional<net::Digest> md5OfFile(const std::filesystem::path& path) {
  const platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return std::nullopt;
  return md5OfDescriptor(file.get());
}

// `digest` is written only on success; its 16 bytes come back as 32 hex digits.
std::optional<std::string> digestOpenFile(int fd, net::Digest& digest) {
  const auto result = md5OfDescriptor(fd);
  if (!result) return std::nullopt;
  digest = *result;
  return platform::hexEncode(result->data(), result->size());
}

std::optional<std::string> digestFile(std::string_view cardName, net::Digest& digest) {
  const auto file = openCardFile(cardName);
  if (!file) return std::nullopt;
  return digestOpenFile(file->get(), digest);
}

}  // namespace update
