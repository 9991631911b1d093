#pragma once
// A fresh folder of its own under the system's temporary directory, removed
// with all it holds when the object ends.

#include <filesystem>
#include <string>
#include <string_view>

namespace testing_support {

class TempFolder {
 public:
  // Named "<prefix>-" and a unique ending, so a folder left by a crashed test
  // says which test left it.
  explicit TempFolder(std::string_view prefix);
  // A death test's child runs the test again from its top and ends without
  // unwinding, so a folder it made under a unique name would stay behind.
  // Made here instead, the folder is the same in both processes: emptied when
  // made, removed when the parent's object ends.
  struct FixedPlace {
    std::filesystem::path path;
  };
  explicit TempFolder(const FixedPlace& place);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& root() const { return m_root; }
  // `name` is below the root unless it is absolute. Writing makes the folders
  // on the way and gives the path written.
  std::filesystem::path write(const std::filesystem::path& name, std::string_view bytes) const;
  std::string read(const std::filesystem::path& name) const;
  bool exists(const std::filesystem::path& name) const;

 private:
  std::filesystem::path m_root;
};

}  // namespace testing_support
