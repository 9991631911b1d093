// The cost of making an update run's files durable, by the order of flushes:
//   none            temporary, rename; nothing flushed (the floor, not safe)
//   file+folder     each temporary flushed before its rename, its folder after
//                   (what the run does, with one flush of the card before
//                   ver.dat for the folders it made)
//   file+syncfs     each temporary flushed before its rename, one flush of the
//                   card before ver.dat (not safe on a FAT-family card: a
//                   rename frees the old copy's clusters, which the next file
//                   may fill before the new name is on the card)
//   syncfs only     one flush of the card at the end (not safe: a cut before
//                   it may leave a renamed file without its bytes)
//   batches of 8    eight files written, one flush of the card, then each
//                   file flushed (finding little left to write) and renamed,
//                   one flush of the card at the end (what the run does
//                   with eight connections on a card of new files)
//
//   durability [FOLDER] [--files N] [--size BYTES] [--big-mib MIB]
//
// FOLDER (default: the working directory) should be on the card to measure.
// Writes N files of BYTES (default 2000 of 4096) into a fresh subfolder, once
// per order, and, with --big-mib, one file of that size per order.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/atomic_file.h"

namespace {

namespace fs = std::filesystem;

enum class Order { None, FileAndFolder, FileThenSyncfs, SyncfsOnly, Batches };
constexpr Order kOrders[] = {Order::None, Order::FileAndFolder, Order::FileThenSyncfs, Order::SyncfsOnly,
                             Order::Batches};
constexpr size_t kBatch = 8;

const char* nameOf(Order order) {
  switch (order) {
    case Order::None:
      return "none";
    case Order::FileAndFolder:
      return "file+folder";
    case Order::FileThenSyncfs:
      return "file+syncfs";
    case Order::SyncfsOnly:
      return "syncfs only";
    case Order::Batches:
      return "batches of 8";
  }
  return "?";
}

// Writes `count` files of `size` bytes under `folder` in the given order;
// returns the milliseconds taken, or -1 on a failure.
double run(const fs::path& folder, Order order, size_t count, size_t size) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return -1;
  const std::string chunk(std::min<size_t>(size, 1 << 20), 'd');
  ::sync();  // start from a quiet card
  const auto start = std::chrono::steady_clock::now();
  const size_t batch = order == Order::Batches ? kBatch : 1;
  for (size_t first = 0; first < count; first += batch) {
    const size_t end = std::min(count, first + batch);
    std::vector<std::pair<std::string, platform::UniqueFd>> files;
    for (size_t i = first; i < end; ++i) {
      std::string temporary;
      auto created = platform::createTemporaryFile(directory, ".meridax-download-", temporary);
      if (!created) return -1;
      platform::UniqueFd file = std::move(*created);
      for (size_t written = 0; written < size; written += chunk.size()) {
        if (!platform::writeAll(file.get(), std::string_view(chunk).substr(0, std::min(chunk.size(), size - written))))
          return -1;
      }
      if (order == Order::Batches) platform::startWriteBack(file.get(), 0, size);
      files.emplace_back(std::move(temporary), std::move(file));
    }
    if (order == Order::Batches && end - first > 1 && ::syncfs(directory) != 0) return -1;
    for (size_t i = first; i < end; ++i) {
      auto& [temporary, file] = files[i - first];
      if (order != Order::None && order != Order::SyncfsOnly && ::fsync(file.get()) != 0) return -1;
      if (!file.close()) return -1;
      const std::string name = "f" + std::to_string(i);
      if (::renameat(directory, temporary.c_str(), directory, name.c_str()) != 0) return -1;
      if (order == Order::FileAndFolder && ::fsync(directory) != 0) return -1;
    }
  }
  if (order != Order::None && order != Order::FileAndFolder && ::syncfs(directory) != 0) return -1;
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  ::close(directory);
  fs::remove_all(folder);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path base = fs::current_path();
  size_t files = 2000;
  size_t size = 4096;
  size_t bigMib = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--files" && i + 1 < argc) {
      files = std::strtoull(argv[++i], nullptr, 10);
    } else if (argument == "--size" && i + 1 < argc) {
      size = std::strtoull(argv[++i], nullptr, 10);
    } else if (argument == "--big-mib" && i + 1 < argc) {
      bigMib = std::strtoull(argv[++i], nullptr, 10);
    } else {
      base = argument;
    }
  }
  const fs::path folder = base / "durability-bench";
  std::printf("%zu files of %zu bytes in %s\n", files, size, base.c_str());
  for (Order order : kOrders) std::printf("  %-12s %10.1f ms\n", nameOf(order), run(folder, order, files, size));
  if (bigMib > 0) {
    std::printf("1 file of %zu MiB\n", bigMib);
    for (Order order : kOrders) {
      std::printf("  %-12s %10.1f ms\n", nameOf(order), run(folder, order, 1, bigMib << 20));
    }
  }
  return 0;
}
