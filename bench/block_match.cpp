// The cost of finding the blocks of a new file that an old copy holds: our
// scan of the old copy against the new file's block map, then the copy of
// the blocks it found into the new file's temporary, against librsync doing
// comparable work, a signature of the old file and a delta of the new file
// against it.
//
// librsync works the other way round: its delta reads the new file where
// the signature of the old one is, so it fits a server that has both, not a
// client that has only the old copy and the new file's map.
//
//   block_match_bench [FOLDER] [--mib N]
//
// Writes into a fresh folder under FOLDER (default /tmp) an old file of N
// MiB (default 256) of noise and, in turn, two new versions of it: one with
// 1 % of its blocks changed, one with 100 bytes inserted near its start.
// Each measurement runs in a child of its own, whose peak resident set is
// the memory figure; a child that does nothing gives the floor. The files
// stay in the page cache, so the figures are the scan's own, not a card's.

#include <fcntl.h>
#include <librsync.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "net/block_map.h"
#include "platform/unique_fd.h"
#include "tests/support/block_map_of.h"
#include "update/block_match.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kChunk = 1 << 20;
constexpr uint64_t kInsertAt = 4096;
constexpr size_t kInserted = 100;
constexpr uint64_t kChangeEvery = 100;  // blocks

// What a measured child hands back through its pipe.
struct Figures {
  bool ok = false;
  double seconds = 0;
  double secondSeconds = 0;  // ours: the copy after the plan; librsync: the delta after the signature
  uint64_t reused = 0;
  uint64_t fetched = 0;
  uint64_t ranges = 0;
  bool rebuiltExact = false;
};

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void fillNoise(std::string& chunk, uint64_t& state) {
  for (char& byte : chunk) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<char>(state >> 56);
  }
}

bool writeAllAt(int fd, std::string_view bytes, uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t put = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(put));
    offset += static_cast<uint64_t>(put);
  }
  return true;
}

bool writeNoise(const fs::path& path, uint64_t size) {
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return false;
  std::string chunk(kChunk, '\0');
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (uint64_t at = 0; at < size; at += chunk.size()) {
    chunk.resize(std::min<uint64_t>(kChunk, size - at));
    fillNoise(chunk, state);
    if (!writeAllAt(fd.get(), chunk, at)) return false;
  }
  return true;
}

enum class Change { EveryHundredthBlock, InsertedNearTheStart, NothingInCommon };

constexpr std::pair<Change, const char*> kChanges[] = {
    {Change::EveryHundredthBlock, "1 % of blocks changed"},
    {Change::InsertedNearTheStart, "100 bytes inserted near the start"},
    {Change::NothingInCommon, "nothing in common (a roll at every byte)"},
};

// The new version: the old file with one byte of every hundredth block
// changed, or with bytes inserted near its start, or other noise.
bool writeNewVersion(const fs::path& oldPath, const fs::path& newPath, Change change, uint32_t blockSize) {
  platform::UniqueFd in(::open(oldPath.c_str(), O_RDONLY | O_CLOEXEC));
  platform::UniqueFd out(::open(newPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!in || !out) return false;
  std::string chunk(kChunk, '\0');
  uint64_t written = 0;
  uint64_t otherNoise = 0x2545F4914F6CDD1Dull;
  for (uint64_t at = 0;; at += chunk.size()) {
    const ssize_t got = ::pread(in.get(), chunk.data(), kChunk, static_cast<off_t>(at));
    if (got < 0) return false;
    if (got == 0) break;
    chunk.resize(static_cast<size_t>(got));
    if (change == Change::NothingInCommon) {
      fillNoise(chunk, otherNoise);
    } else if (change == Change::InsertedNearTheStart && at == 0) {
      chunk.insert(kInsertAt, std::string(kInserted, 'i'));
    } else if (change == Change::EveryHundredthBlock) {
      const uint64_t stride = kChangeEvery * blockSize;
      for (uint64_t change = (at + stride - 1) / stride * stride + 7; change < at + chunk.size(); change += stride) {
        chunk[change - at] ^= 0x5a;
      }
    }
    if (!writeAllAt(out.get(), chunk, written)) return false;
    written += chunk.size();
    chunk.resize(kChunk);
  }
  return true;
}

std::optional<net::BlockMap> mapOfFile(const fs::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  if (!fd || ::fstat(fd.get(), &status) != 0 || status.st_size == 0) return std::nullopt;
  const auto size = static_cast<size_t>(status.st_size);
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (mapped == MAP_FAILED) return std::nullopt;
  net::BlockMap map = testing_support::blockMapOf({static_cast<const char*>(mapped), size}, net::blockSizeFor(size));
  ::munmap(mapped, size);
  return map;
}

bool sameBytes(int a, int b, uint64_t size) {
  std::string left(kChunk, '\0');
  std::string right(kChunk, '\0');
  for (uint64_t at = 0; at < size; at += kChunk) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(kChunk, size - at));
    if (::pread(a, left.data(), length, static_cast<off_t>(at)) != static_cast<ssize_t>(length) ||
        ::pread(b, right.data(), length, static_cast<off_t>(at)) != static_cast<ssize_t>(length) ||
        std::memcmp(left.data(), right.data(), length) != 0) {
      return false;
    }
  }
  return true;
}

// Ours: plan from the old copy, copy what it holds into a fresh file of the
// new size; then, untimed, the missing ranges from the new file, and the
// result compared with it.
Figures ours(const net::BlockMap& map, const fs::path& oldPath, const fs::path& newPath, const fs::path& rebuilt) {
  Figures figures;
  platform::UniqueFd oldFd(::open(oldPath.c_str(), O_RDONLY | O_CLOEXEC));
  platform::UniqueFd newFd(::open(newPath.c_str(), O_RDONLY | O_CLOEXEC));
  platform::UniqueFd outFd(::open(rebuilt.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  struct stat status {};
  if (!oldFd || !newFd || !outFd || ::fstat(oldFd.get(), &status) != 0 ||
      ::ftruncate(outFd.get(), static_cast<off_t>(map.fileSize)) != 0) {
    return figures;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto plan = update::planFromOldCopy(map, oldFd.get(), static_cast<uint64_t>(status.st_size));
  if (!plan) return figures;
  figures.seconds = secondsSince(start);
  const auto copyStart = std::chrono::steady_clock::now();
  if (!update::copyReusedBlocks(*plan, map, oldFd.get(), outFd.get())) return figures;
  figures.secondSeconds = secondsSince(copyStart);
  figures.reused = plan->reusedBytes;
  figures.fetched = plan->fetchBytes;
  figures.ranges = plan->missing.size();
  std::string bytes(kChunk, '\0');
  for (const update::ByteRange& range : plan->missing) {
    for (uint64_t at = range.offset; at < range.offset + range.length; at += kChunk) {
      bytes.resize(static_cast<size_t>(std::min<uint64_t>(kChunk, range.offset + range.length - at)));
      if (::pread(newFd.get(), bytes.data(), bytes.size(), static_cast<off_t>(at)) !=
              static_cast<ssize_t>(bytes.size()) ||
          !writeAllAt(outFd.get(), bytes, at)) {
        return figures;
      }
    }
  }
  figures.rebuiltExact = sameBytes(outFd.get(), newFd.get(), map.fileSize);
  figures.ok = true;
  return figures;
}

// librsync: the old file's signature with our block size and strong sum
// length, loaded and indexed, then the delta of the new file against it.
Figures librsync(rs_magic_number magic, uint32_t blockSize, const fs::path& oldPath, const fs::path& newPath) {
  Figures figures;
  FILE* oldFile = std::fopen(oldPath.c_str(), "rb");
  FILE* newFile = std::fopen(newPath.c_str(), "rb");
  FILE* signature = std::tmpfile();
  FILE* delta = std::fopen("/dev/null", "wb");
  rs_signature_t* sums = nullptr;
  rs_stats_t stats{};
  if (oldFile && newFile && signature && delta) {
    const auto start = std::chrono::steady_clock::now();
    if (rs_sig_file(oldFile, signature, blockSize, 8, magic, nullptr) == RS_DONE) {
      std::rewind(signature);
      if (rs_loadsig_file(signature, &sums, nullptr) == RS_DONE && rs_build_hash_table(sums) == RS_DONE) {
        figures.seconds = secondsSince(start);
        const auto deltaStart = std::chrono::steady_clock::now();
        figures.ok = rs_delta_file(sums, newFile, delta, &stats) == RS_DONE;
        figures.secondSeconds = secondsSince(deltaStart);
        figures.reused = static_cast<uint64_t>(stats.copy_bytes);
        figures.fetched = static_cast<uint64_t>(stats.lit_bytes);
        figures.ranges = static_cast<uint64_t>(stats.lit_cmds);
      }
    }
  }
  if (sums) rs_free_sumset(sums);
  for (FILE* file : {oldFile, newFile, signature, delta}) {
    if (file) std::fclose(file);
  }
  return figures;
}

// Runs `measure` in a child; its figures and its peak resident set in KiB.
std::pair<Figures, long> inChild(const std::function<Figures()>& measure) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    const Figures figures = measure();
    const bool sent = ::write(pipeFds[1], &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
    ::_exit(sent ? 0 : 1);
  }
  ::close(pipeFds[1]);
  Figures figures;
  if (child < 0 || ::read(pipeFds[0], &figures, sizeof figures) != static_cast<ssize_t>(sizeof figures)) figures = {};
  ::close(pipeFds[0]);
  int status = 0;
  rusage usage{};
  if (child > 0) ::wait4(child, &status, 0, &usage);
  return {figures, usage.ru_maxrss};
}

// MiB/s of the file's size over both steps.
void printRow(const char* who, const char* first, const char* second, const Figures& figures, long peakKiB,
              uint64_t size) {
  const double seconds = figures.seconds + figures.secondSeconds;
  std::printf("  %-27s %s %5.2f s + %s %5.2f s = %6.1f MiB/s  peak %5.1f MiB  reused %llu, new %llu in %llu pieces%s\n",
              who, first, figures.seconds, second, figures.secondSeconds, seconds > 0 ? size / 1048576.0 / seconds : 0,
              peakKiB / 1024.0, static_cast<unsigned long long>(figures.reused),
              static_cast<unsigned long long>(figures.fetched), static_cast<unsigned long long>(figures.ranges),
              figures.ok ? "" : "  FAILED");
}

}  // namespace

int main(int argc, char** argv) {
  fs::path parent = "/tmp";
  uint64_t mib = 256;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--mib" && i + 1 < argc) {
      mib = std::strtoull(argv[++i], nullptr, 10);
    } else if (!arg.starts_with("--")) {
      parent = arg;
    } else {
      std::fprintf(stderr, "usage: block_match_bench [FOLDER] [--mib N]\n");
      return 2;
    }
  }
  std::string pattern = (parent / "meridax-block-match-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path folder = pattern;
  const fs::path oldPath = folder / "old";
  const fs::path newPath = folder / "new";
  const uint64_t size = mib << 20;
  int status = 0;
  if (!writeNoise(oldPath, size)) {
    std::fprintf(stderr, "cannot write %s\n", oldPath.c_str());
    status = 1;
  }
  const long floor = inChild([] { return Figures{.ok = true}; }).second;
  std::printf("old file %llu MiB; a child doing nothing peaks at %.1f MiB\n", static_cast<unsigned long long>(mib),
              floor / 1024.0);

  for (const auto& [change, changeName] : kChanges) {
    if (status != 0) break;
    if (!writeNewVersion(oldPath, newPath, change, net::blockSizeFor(size))) {
      std::fprintf(stderr, "cannot write %s\n", newPath.c_str());
      status = 1;
      break;
    }
    const auto map = mapOfFile(newPath);
    if (!map) {
      status = 1;
      break;
    }
    const uint32_t blockSize = map->blockSize;
    std::printf("\n%s: block %u, %zu blocks\n", changeName, blockSize, map->rolling.size());

    const auto [mine, minePeak] = inChild([&] { return ours(*map, oldPath, newPath, folder / "rebuilt"); });
    if (!mine.ok) status = 1;
    printRow("ours", "plan", "copy", mine, minePeak, size);
    std::printf("  %-27s the rebuilt file is %s\n", "", mine.rebuiltExact ? "the new one, byte for byte" : "WRONG");
    if (!mine.rebuiltExact) status = 1;

    for (const auto& [magic, name] : {std::pair{RS_MD4_SIG_MAGIC, "librsync rollsum+md4"},
                                      std::pair{RS_RK_BLAKE2_SIG_MAGIC, "librsync rabinkarp+blake2"}}) {
      const auto [theirs, theirPeak] = inChild([&] { return librsync(magic, blockSize, oldPath, newPath); });
      if (!theirs.ok) status = 1;
      printRow(name, "signature", "delta", theirs, theirPeak, size);
    }
  }
  std::printf(
      "\nlibrsync's delta reads the new file where the old one's signature is: a server's direction, "
      "not a client's that holds only its old copy and the new file's map.\n");
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return status;
}
