// The card pulled at any moment. N times: an update of a few hundred files
// (mixed sizes, most replacing older copies, ver.dat present) runs in the
// console on an exFAT card image; at a random moment the card's FUSE driver
// is killed (the card pulled); the image is detached, checked with
// fsck.exfat -y and mounted again; then:
//   - every listed file holds its old bytes or its new bytes, whole (a new
//     file may be absent);
//   - pass.ini and ver.dat are whole, and ver.dat vouches for no bytes that a
//     file does not hold;
//   - the pulled run never said "Update complete";
//   - the next run leaves no temporary and brings the card up to date.
//
//   yank N        (root, /dev/fuse and a free loop device, as the tests)

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/update_protocol.h"
#include "tests/support/exfat_card.h"
#include "tests/support/file_lists.h"
#include "tests/support/test_server.h"
#include "update/file_digest.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Reply;

constexpr size_t kFiles = 300;

struct Catalog {
  std::vector<net::FileEntry> entries;
  std::vector<std::string> contents;
};

std::string bytesOf(size_t index, size_t size, char salt) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(salt + (i * 31 + index * 7) % 61);
  return bytes;
}

// Old: files 0..199 in older versions, 200..299 absent. New: all 300.
Catalog catalog(bool newer) {
  Catalog c;
  for (size_t i = 0; i < kFiles; ++i) {
    if (!newer && i >= 200) continue;
    const size_t size = i % 50 == 0 ? (1u << 20) + i : i % 7 == 0 ? 64 * 1024 + i : 1000 + i * 13;
    const std::string name = "d" + std::to_string(i % 9) + "\\f" + std::to_string(i) + ".bin";
    c.contents.push_back(bytesOf(i, size, newer ? 'a' : 'A'));
    c.entries.push_back(testing_support::makeEntry(name, c.contents.back()));
  }
  return c;
}

std::string cardName(const net::FileEntry& entry) {
  std::string name(entry.nameBytes());
  for (char& ch : name) {
    if (ch == '\\') ch = '/';
  }
  return name;
}

void serve(testing_support::TestServer& server, const Catalog& c) {
  server.reply("/script/update.php", Reply{200, testing_support::buildFileList(c.entries)});
  server.on("/script/get.php", [&c](const testing_support::RecordedRequest& request) {
    const int index = std::stoi(request.body.substr(2));
    if (index < 0 || index >= static_cast<int>(c.contents.size())) return Reply{200, "bye"};
    return Reply{200, "BF" + c.contents[static_cast<size_t>(index)]};
  });
}

pid_t startCli(const std::string& url, const fs::path& card, const fs::path& err) {
  const std::string env = "MERIDAX_SERVER_URL=" + url;
  char* const argv[] = {const_cast<char*>(MERIDAX_CLI), const_cast<char*>("/b"), nullptr};
  char* const envp[] = {const_cast<char*>(env.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, card.c_str());
  pid_t pid = -1;
  posix_spawn(&pid, MERIDAX_CLI, &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readFile(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  std::string out;
  char buffer[65536];
  for (size_t n; file && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) out.append(buffer, n);
  if (file) std::fclose(file);
  return out;
}

// Runs the console on the card with `c` served; its exit status.
int runTo(testing_support::ExfatCard& card, const Catalog& c, const fs::path& err) {
  testing_support::TestServer server;
  serve(server, c);
  return waitFor(startCli(server.baseUrl(), card.root(), err));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  const Catalog older = catalog(false);
  const Catalog newer = catalog(true);
  const fs::path err = fs::temp_directory_path() / "meridax-yank.err";
  std::mt19937 random(std::random_device{}());
  int held = 0;
  int completedBeforePull = 0;
  std::vector<std::string> failures;

  for (int round = 0; round < rounds; ++round) {
    testing_support::ExfatCard card(256ull << 20);
    if (card.unavailable()) {
      std::fprintf(stderr, "yank: %s\n", card.unavailable()->c_str());
      return 2;
    }
    card.write("pass.ini", "serial=123456789\r\r\npass=secret\r\r\n");
    const std::string passIni = card.read("pass.ini");
    if (runTo(card, older, err) != 0) {
      failures.push_back("round " + std::to_string(round) + ": the older catalog did not install");
      continue;
    }
    const std::string olderVerDat = card.read("ver.dat");

    // The pull.
    testing_support::TestServer server;
    serve(server, newer);
    const pid_t cli = startCli(server.baseUrl(), card.root(), err);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 2500)(random)));
    const int daemon = card.daemonPid();
    if (daemon > 0) ::kill(daemon, SIGKILL);
    waitFor(cli);
    const std::string said = readFile(err);
    const bool pulledCompleted = said.find("Update complete") != std::string::npos;
    card.release();
    if (!card.remount(true)) {
      failures.push_back("round " + std::to_string(round) + ": the card did not mount again");
      continue;
    }

    std::vector<std::string> broken;
    for (size_t i = 0; i < newer.entries.size(); ++i) {
      const fs::path path = card.root() / cardName(newer.entries[i]);
      if (!fs::exists(path)) {
        if (i < older.entries.size()) broken.push_back(cardName(newer.entries[i]) + " vanished");
        continue;
      }
      const std::string bytes = readFile(path);
      const bool isNew = bytes == newer.contents[i];
      const bool isOld = i < older.contents.size() && bytes == older.contents[i];
      if (!isNew && !isOld) broken.push_back(cardName(newer.entries[i]) + " holds neither version whole");
    }
    if (card.read("pass.ini") != passIni) broken.push_back("pass.ini is not whole");
    const std::string verDat = card.read("ver.dat");
    if (verDat.size() % net::kEntrySize != 0) broken.push_back("ver.dat is not whole");
    for (size_t at = 0; at + net::kEntrySize <= verDat.size(); at += net::kEntrySize) {
      const net::FileEntry record =
          net::decodeEntry(reinterpret_cast<const uint8_t*>(verDat.data()) + at, net::ByteOrder::Little);
      const auto digest = update::md5OfFile(card.root() / cardName(record));
      if (!digest || *digest != record.digest) broken.push_back("ver.dat vouches for " + cardName(record));
    }
    if (verDat != olderVerDat && !pulledCompleted) {
      // A new ver.dat is written only after every file is in place.
      for (size_t i = 0; i < newer.entries.size(); ++i) {
        if (readFile(card.root() / cardName(newer.entries[i])) != newer.contents[i]) {
          broken.push_back("a new ver.dat before " + cardName(newer.entries[i]));
          break;
        }
      }
    }
    if (pulledCompleted) ++completedBeforePull;

    // The next run.
    if (runTo(card, newer, err) != 0) broken.push_back("the next run failed: " + readFile(err));
    for (const auto& entry : fs::recursive_directory_iterator(card.root())) {
      if (entry.path().filename().string().starts_with(".meridax-download-") ||
          entry.path().filename().string().starts_with(".ver.dat.") ||
          entry.path().filename().string().starts_with(".pass.ini.")) {
        broken.push_back("left behind: " + entry.path().string());
      }
    }
    for (size_t i = 0; i < newer.entries.size(); ++i) {
      if (readFile(card.root() / cardName(newer.entries[i])) != newer.contents[i]) {
        broken.push_back("not brought up to date: " + cardName(newer.entries[i]));
        break;
      }
    }

    if (broken.empty()) {
      ++held;
    } else {
      for (const auto& b : broken) failures.push_back("round " + std::to_string(round) + ": " + b);
    }
    std::printf("round %d: %s%s\n", round, broken.empty() ? "held" : "BROKEN",
                pulledCompleted ? " (the run had completed before the pull)" : "");
    std::fflush(stdout);
  }
  for (const auto& failure : failures) std::printf("  %s\n", failure.c_str());
  std::printf("%d of %d pulls with every check held; %d runs had completed before their pull\n", held, rounds,
              completedBeforePull);
  return held == rounds ? 0 : 1;
}
