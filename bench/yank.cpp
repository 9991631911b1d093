// The card pulled at any moment. N times: an update of a few hundred files
// (mixed sizes, most replacing older copies, some judged by their ver.dat
// record, ver.dat present) runs in the console on an exFAT card image; at a
// random moment the card's FUSE driver is killed (the card pulled); the image
// is detached, checked with fsck.exfat -y and mounted again; then:
//   - every listed file holds its old bytes or its new bytes, whole (a new
//     file may be absent);
//   - pass.ini is whole; ver.dat is whole and is the old one or the new one;
//   - a new ver.dat is there only when every listed file holds its new bytes;
//   - the pulled run said "Update complete" only with the new ver.dat written;
//   - the next run leaves no temporary, brings every file to its new bytes
//     and leaves the new ver.dat.
// The old ver.dat beside files that already hold new bytes is no fault: a
// failed run keeps it on purpose, and its records then differ from those
// files in digest or revision, so they never make a file count as current.
// The next run shows that: a record that let a file be skipped would leave
// that file with its old bytes.
// A round that breaks keeps its pulled card's image and what the pulled run
// said in the temporary folder (meridax-yank-roundN.img, .said), and where
// fsck.exfat had faults to repair, the card before the repair and what
// fsck.exfat said (.unrepaired.img, .fsck). An old file that vanished while
// a temporary beside it holds its new bytes whole is told apart: the FUSE
// driver's rename over an existing file erases the old name before it
// writes the new one, and the pull fell between the two; the next run must
// put it in place without fetching it again.
//
//   yank N        (root, /dev/fuse and a free loop device, as the tests)

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/update_protocol.h"
#include "tests/support/catalog_server.h"
#include "tests/support/exfat_card.h"
#include "tests/support/file_lists.h"
#include "tests/support/test_server.h"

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
// Every third file is judged by its revision in ver.dat, the others by
// their digest; one in ten stays as it was, tag and bytes.
Catalog catalog(bool newer) {
  Catalog c;
  for (size_t i = 0; i < kFiles; ++i) {
    if (!newer && i >= 200) continue;
    const size_t size = i % 50 == 0 ? (1u << 20) + i : i % 7 == 0 ? 64 * 1024 + i : 1000 + i * 13;
    const std::string name = "d" + std::to_string(i % 9) + "\\f" + std::to_string(i) + ".bin";
    const bool unchanged = i % 10 == 3;
    const bool byRevision = i % 3 == 1;
    c.contents.push_back(bytesOf(i, size, newer && !unchanged ? 'a' : 'A'));
    c.entries.push_back(testing_support::makeEntry(name, c.contents.back(), byRevision ? 1 : 0,
                                                   newer && !unchanged ? "rev-2" : "rev-1"));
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
  server.on("/script/get.php", testing_support::filesByIndex(c.contents));
}

pid_t startCli(const std::string& url, const fs::path& card, const fs::path& err) {
  const std::string env = "MERIDAX_SERVER_URL=" + url;
  // Not a batch run: a run that completes says so, and the pulled one must not.
  char* const argv[] = {const_cast<char*>(MERIDAX_CLI), nullptr};
  char* const envp[] = {const_cast<char*>(env.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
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

// A download temporary in `folder` that holds exactly `bytes`.
std::optional<fs::path> temporaryHolding(const fs::path& folder, const std::string& bytes) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().filename().string().starts_with(".meridax-download-") && readFile(entry.path()) == bytes)
      return entry.path();
  }
  return std::nullopt;
}

// Runs the console on the card with `c` served; its exit status. The
// bodies of the fetches it asked for go to `fetches` when given.
int runTo(testing_support::ExfatCard& card, const Catalog& c, const fs::path& err,
          std::vector<std::string>* fetches = nullptr) {
  testing_support::TestServer server;
  serve(server, c);
  const int status = waitFor(startCli(server.baseUrl(), card.root(), err));
  for (const auto& request : server.requests()) {
    if (fetches && request.path == "/script/get.php") fetches->push_back(request.body);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  const Catalog older = catalog(false);
  const Catalog newer = catalog(true);
  const fs::path err = fs::temp_directory_path() / "meridax-yank.err";
  const fs::path fsckSaid = fs::temp_directory_path() / "meridax-yank.fsck";
  const fs::path unrepaired = fs::temp_directory_path() / "meridax-yank-unrepaired.img";
  std::mt19937 random(std::random_device{}());
  int held = 0;
  int completedBeforePull = 0;
  int newVerDatAfterPull = 0;
  int needRepair = 0;
  int cutRenames = 0;
  int cutRenamesAdopted = 0;  // put in place by the next run without a fetch
  int heldButACutRename = 0;  // rounds
  // Every digest in ver.dat is that of the bytes each file was listed with.
  const std::string olderVerDat = testing_support::buildVerDat(older.entries);
  const std::string newerVerDat = testing_support::buildVerDat(newer.entries);
  std::vector<std::string> failures;

  for (int round = 0; round < rounds; ++round) {
    testing_support::ExfatCard card(256ull << 20);
    if (card.unavailable()) {
      std::fprintf(stderr, "yank: %s\n", card.unavailable()->c_str());
      return 2;
    }
    card.write("pass.ini", "serial=123456789\r\r\npass=secret\r\r\n");
    const std::string passIni = card.read("pass.ini");
    const auto installStart = std::chrono::steady_clock::now();
    if (runTo(card, older, err) != 0) {
      failures.push_back("round " + std::to_string(round) + ": the older catalog did not install");
      continue;
    }
    if (card.read("ver.dat") != olderVerDat) {
      failures.push_back("round " + std::to_string(round) + ": the older catalog left another ver.dat");
      continue;
    }

    // The pull.
    const auto pullStart = std::chrono::steady_clock::now();
    testing_support::TestServer server;
    serve(server, newer);
    const pid_t cli = startCli(server.baseUrl(), card.root(), err);
    // Any moment of the run, which fetches about half as much again as the
    // install did, and a little after its end.
    const auto installTime = std::chrono::duration_cast<std::chrono::milliseconds>(pullStart - installStart);
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int64_t>(0, installTime.count() * 2)(random)));
    card.pull();
    waitFor(cli);
    const std::string said = readFile(err);
    const bool pulledCompleted = said.find("Update complete") != std::string::npos;
    card.release();
    // What fsck.exfat finds on the card as it was pulled, and that card, kept
    // before the check repairs it: a repair may itself empty a file.
    const bool clean =
        std::system(("fsck.exfat -n " + card.image().string() + " >" + fsckSaid.string() + " 2>&1").c_str()) == 0;
    if (!clean) {
      ++needRepair;
      std::system(("cp --sparse=always " + card.image().string() + " " + unrepaired.string()).c_str());
    }
    if (!card.remount(true)) {
      failures.push_back("round " + std::to_string(round) + ": the card did not mount again");
      continue;
    }

    std::vector<std::string> broken;
    // The files whose old name the driver's rename erased, their new bytes
    // whole in a temporary: the next run must put each in place unfetched.
    std::vector<size_t> cutRenamed;
    for (size_t i = 0; i < newer.entries.size(); ++i) {
      const fs::path path = card.root() / cardName(newer.entries[i]);
      if (!fs::exists(path)) {
        if (i < older.entries.size()) {
          if (temporaryHolding(path.parent_path(), newer.contents[i])) {
            ++cutRenames;
            cutRenamed.push_back(i);
          } else {
            broken.push_back(cardName(newer.entries[i]) + " vanished");
          }
        }
        continue;
      }
      const std::string bytes = readFile(path);
      const bool isNew = bytes == newer.contents[i];
      const bool isOld = i < older.contents.size() && bytes == older.contents[i];
      if (!isNew && !isOld)
        broken.push_back(cardName(newer.entries[i]) + " holds neither version whole (" + std::to_string(bytes.size()) +
                         " bytes)");
    }
    if (card.read("pass.ini") != passIni) broken.push_back("pass.ini is not whole");
    const std::string verDat = card.read("ver.dat");
    const bool newVerDat = verDat == newerVerDat;
    if (!newVerDat && verDat != olderVerDat) broken.push_back("ver.dat is neither the old one nor the new one, whole");
    if (newVerDat) {
      ++newVerDatAfterPull;
      // A new ver.dat is written only after every file is in place.
      for (size_t i = 0; i < newer.entries.size(); ++i) {
        if (readFile(card.root() / cardName(newer.entries[i])) != newer.contents[i]) {
          broken.push_back("a new ver.dat before " + cardName(newer.entries[i]));
          break;
        }
      }
    }
    if (pulledCompleted) ++completedBeforePull;
    if (pulledCompleted && !newVerDat) broken.push_back("\"Update complete\" without the new ver.dat");
    // The pulled card as the check found it, and what the run said, for a
    // look at how it broke; the next run changes both.
    if (!broken.empty()) {
      const fs::path kept = fs::temp_directory_path() / ("meridax-yank-round" + std::to_string(round));
      std::error_code error;
      fs::copy_file(card.image(), kept.string() + ".img", fs::copy_options::overwrite_existing, error);
      fs::copy_file(err, kept.string() + ".said", fs::copy_options::overwrite_existing, error);
      if (!clean) {
        fs::rename(unrepaired, kept.string() + ".unrepaired.img", error);
        fs::copy_file(fsckSaid, kept.string() + ".fsck", fs::copy_options::overwrite_existing, error);
        broken.push_back("fsck.exfat found faults on it and repaired them: " + readFile(fsckSaid));
      }
      broken.push_back(error ? "the pulled card could not be kept: " + error.message()
                             : "the pulled card is kept as " + kept.string() + ".img");
    }

    // The next run.
    std::vector<std::string> fetches;
    if (runTo(card, newer, err, &fetches) != 0) broken.push_back("the next run failed: " + readFile(err));
    for (const size_t i : cutRenamed) {
      if (std::find(fetches.begin(), fetches.end(), "f=" + std::to_string(i)) != fetches.end()) {
        broken.push_back(cardName(newer.entries[i]) + ", whole in a temporary after a cut rename, was fetched again");
      } else {
        ++cutRenamesAdopted;
      }
    }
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
    if (card.read("ver.dat") != newerVerDat) broken.push_back("the next run left another ver.dat than the new one");

    if (!broken.empty()) {
      for (const auto& b : broken) failures.push_back("round " + std::to_string(round) + ": " + b);
    } else if (cutRenamed.empty()) {
      ++held;
    } else {
      ++heldButACutRename;
    }
    std::printf("round %d: %s%s\n", round,
                !broken.empty()      ? "BROKEN"
                : cutRenamed.empty() ? "held"
                                     : "held but for a rename the driver cut, put in place by the next run",
                pulledCompleted ? " (the run had completed before the pull)" : "");
    std::fflush(stdout);
  }
  for (const auto& failure : failures) std::printf("  %s\n", failure.c_str());
  std::printf(
      "%d of %d pulls with every check held, %d more but for a rename the driver cut; %d runs had completed before "
      "their pull, %d left the new ver.dat; fsck.exfat repaired %d pulled cards; %d files vanished inside the "
      "driver's rename, %d of them put in place by the next run without a fetch\n",
      held, rounds, heldButACutRename, completedBeforePull, newVerDatAfterPull, needRepair, cutRenames,
      cutRenamesAdopted);
  std::error_code ignored;
  fs::remove(unrepaired, ignored);
  return held + heldButACutRename == rounds ? 0 : 1;
}
