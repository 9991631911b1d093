#include "server/file_fingerprint.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "net/block_map.h"
#include "platform/unique_fd.h"
#include "update/file_digest.h"

namespace server {
namespace {

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// A multiple of every block size, so each read but the last holds whole
// blocks.
constexpr size_t kChunk = net::kLargestBlock;

// Fills `buffer` from `fd` unless the file ends first: the count read, or
// nothing when a read fails.
std::optional<size_t> readChunk(int fd, std::vector<char>& buffer) {
  size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t got = ::read(fd, buffer.data() + filled, buffer.size() - filled);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += static_cast<size_t>(got);
  }
  return filled;
}

}  // namespace

std::optional<FileFingerprint> fingerprintFile(const std::filesystem::path& path) {
  const platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (!file || ::fstat(file.get(), &info) != 0) return std::nullopt;
  const auto size = static_cast<uint64_t>(info.st_size);
  if (size < net::kBlockMapThreshold) {
    const auto digest = update::md5OfDescriptor(file.get());
    if (!digest) return std::nullopt;
    return FileFingerprint{*digest, nullptr};
  }

  const std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex2(context.get(), EVP_md5(), nullptr) != 1) return std::nullopt;
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  net::BlockMap map;
  map.blockSize = net::blockSizeFor(size);
  const uint64_t blocks = (size + map.blockSize - 1) / map.blockSize;
  map.rolling.reserve(blocks);
  map.strong.reserve(blocks);
  std::vector<char> buffer(kChunk);
  for (;;) {
    const auto got = readChunk(file.get(), buffer);
    if (!got) return std::nullopt;
    if (*got == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.data(), *got) != 1) return std::nullopt;
    for (size_t at = 0; at < *got; at += map.blockSize) {
      const std::string_view block(buffer.data() + at, std::min<size_t>(map.blockSize, *got - at));
      map.rolling.push_back(net::rollingChecksum(block));
      map.strong.push_back(net::strongChecksum(block));
    }
    map.fileSize += *got;
  }
  FileFingerprint fingerprint;
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), fingerprint.digest.data(), &length) != 1 ||
      length != fingerprint.digest.size()) {
    return std::nullopt;
  }
  // The list gives the size stat told; a map of a file that grew or shrank
  // while it was read would describe other bytes than the list names. The
  // next reading, once the file holds still, makes it.
  if (map.fileSize == size) {
    map.fileDigest = fingerprint.digest;
    fingerprint.blockMap = std::make_shared<const std::string>(net::encodeBlockMap(map));
  }
  return fingerprint;
}

}  // namespace server
