#pragma once
// A real exFAT card: an image file made with mkfs.exfat, attached to a loop
// device and mounted with the FUSE driver, the working directory while the
// object lives. Unmounted, detached and removed on every way out, a failed
// test's included.
//
// It needs root, /dev/fuse, a free loop device and the exfatprogs and
// exfat-fuse tools; where one is missing, unavailable() says which, and the
// test skips with that message.

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/temp_folder.h"

namespace testing_support {

class ExfatCard {
 public:
  explicit ExfatCard(uint64_t sizeBytes = 64ull << 20);
  ~ExfatCard();
  ExfatCard(const ExfatCard&) = delete;
  ExfatCard& operator=(const ExfatCard&) = delete;

  // Why the card could not be made; nothing when it is mounted.
  const std::optional<std::string>& unavailable() const { return m_unavailable; }

  const std::filesystem::path& root() const { return m_mountPoint; }
  const std::filesystem::path& image() const { return m_image; }
  const std::string& loopDevice() const { return m_loop; }
  // The card pulled: the FUSE driver is killed with SIGKILL, and waited for
  // until it has let go of the card, so that what it wrote is all the image
  // will hold. False when there was no driver to kill.
  bool pull();

  std::filesystem::path write(const std::filesystem::path& name, std::string_view bytes) const;
  std::string read(const std::filesystem::path& name) const;
  bool exists(const std::filesystem::path& name) const;

  // Unmounts and detaches now (idempotent), leaving the card for the
  // working directory it was entered from; the image stays until the end.
  // The loop device is waited for until it is gone, so that the image file
  // holds what was written through it before anything reads it again.
  void release();
  // Attaches and mounts the image again, after a check with fsck.exfat -y
  // when `check` is set, and makes it the working directory again; false
  // when a step fails.
  bool remount(bool check);

 private:
  bool attachAndMount();
  int daemonPid() const;

  TempFolder m_folder{"meridax-exfat"};
  std::filesystem::path m_image;
  std::filesystem::path m_mountPoint;
  std::filesystem::path m_previous;
  std::string m_loop;
  std::optional<std::string> m_unavailable;
  bool m_mounted = false;
};

// Runs a shell command; its standard output, or nothing when it fails.
std::optional<std::string> commandOutput(const std::string& command);

}  // namespace testing_support
