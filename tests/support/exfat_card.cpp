#include "tests/support/exfat_card.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

namespace testing_support {
namespace {

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// Waits, a bounded while, until `done` holds; whether it did.
bool waitBriefly(const std::function<bool()>& done) {
  for (int tick = 0; tick < 1000; ++tick) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// Whether the process has ended: gone, or a zombie, whose files are closed.
bool processEnded(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

}  // namespace

std::optional<std::string> commandOutput(const std::string& command) {
  std::FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[256];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  if (::pclose(pipe) != 0) return std::nullopt;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

ExfatCard::ExfatCard(uint64_t sizeBytes)
    : m_image(m_folder.root() / "card.img"), m_mountPoint(m_folder.root() / "card") {
  if (::geteuid() != 0) {
    m_unavailable = "an exFAT card needs root (to attach a loop device and mount it)";
    return;
  }
  const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fuse < 0) {
    m_unavailable = "an exFAT card needs /dev/fuse, which is missing or cannot be opened";
    return;
  }
  ::close(fuse);
  for (const char* tool : {"mkfs.exfat", "fsck.exfat", "mount.exfat-fuse", "losetup"}) {
    if (!run(std::string("command -v ") + tool)) {
      m_unavailable = std::string("an exFAT card needs ") + tool + " (scripts/setup installs exfatprogs, exfat-fuse)";
      return;
    }
  }
  if (!commandOutput("losetup -f")) {
    m_unavailable = "an exFAT card needs a free loop device, and none is left";
    return;
  }
  std::filesystem::create_directory(m_mountPoint);
  if (!run("truncate -s " + std::to_string(sizeBytes) + " " + quoted(m_image)) ||
      !run("mkfs.exfat " + quoted(m_image))) {
    m_unavailable = "mkfs.exfat could not make the card image";
    return;
  }
  if (!attachAndMount()) {
    m_unavailable = "the card image could not be attached to a loop device and mounted";
    return;
  }
  m_previous = std::filesystem::current_path();
  std::filesystem::current_path(m_mountPoint);
}

ExfatCard::~ExfatCard() {
  if (!m_previous.empty()) {
    std::error_code error;
    std::filesystem::current_path(m_previous, error);
  }
  release();
}

bool ExfatCard::attachAndMount() {
  const auto loop = commandOutput("losetup -f --show " + quoted(m_image));
  if (!loop) return false;
  m_loop = *loop;
  if (!run("mount.exfat-fuse " + m_loop + " " + quoted(m_mountPoint))) {
    release();
    return false;
  }
  m_mounted = true;
  return true;
}

bool ExfatCard::pull() {
  const int daemon = daemonPid();
  if (daemon <= 0) return false;
  ::kill(daemon, SIGKILL);
  // Until the driver's process is gone it may still hold the loop device,
  // whose writes then reach the image only after a check has read it.
  waitBriefly([daemon] { return processEnded(daemon); });
  return true;
}

int ExfatCard::daemonPid() const {
  const auto pid = commandOutput("pgrep -f -x 'mount.exfat-fuse " + m_loop + " " + m_mountPoint.string() + "'");
  return pid ? std::atoi(pid->c_str()) : -1;
}

void ExfatCard::release() {
  if (m_mounted) {
    // Off the card first: a working directory on a card whose driver was
    // killed fails every command that asks for it.
    std::error_code error;
    if (!m_previous.empty()) std::filesystem::current_path(m_previous, error);
    // A lazy unmount also lets go of a mount whose driver was killed.
    if (!run("umount " + quoted(m_mountPoint))) run("umount -l " + quoted(m_mountPoint));
    m_mounted = false;
  }
  if (!m_loop.empty()) {
    run("losetup -d " + m_loop);
    // A device still open is detached only when its last user lets go.
    const std::string backing =
        "/sys/block/" + std::filesystem::path(m_loop).filename().string() + "/loop/backing_file";
    waitBriefly([&backing] { return !std::filesystem::exists(backing); });
    m_loop.clear();
  }
}

bool ExfatCard::remount(bool check) {
  release();
  if (check && std::system(("fsck.exfat -y " + quoted(m_image) + " >/dev/null 2>&1").c_str()) == -1) return false;
  if (!attachAndMount()) return false;
  // The working directory was the card's old mount, which is gone: the card
  // is the working directory again only when entered anew.
  std::error_code error;
  if (!m_previous.empty()) std::filesystem::current_path(m_mountPoint, error);
  return !error;
}

std::filesystem::path ExfatCard::write(const std::filesystem::path& name, std::string_view bytes) const {
  const std::filesystem::path path = name.is_absolute() ? name : m_mountPoint / name;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::string ExfatCard::read(const std::filesystem::path& name) const {
  std::ifstream file(name.is_absolute() ? name : m_mountPoint / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool ExfatCard::exists(const std::filesystem::path& name) const {
  return std::filesystem::exists(name.is_absolute() ? name : m_mountPoint / name);
}

}  // namespace testing_support
