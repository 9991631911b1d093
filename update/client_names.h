#pragma once
// The client's executables in the card root during a self-update.

#include <string_view>

namespace update {

inline constexpr const char* kClientName = "meridax.exe";
inline constexpr const char* kNewClientName = "new_meridax.exe";
inline constexpr const char* kOldClientName = "old_meridax.exe";
// What the new client is downloaded to before it is checked: this prefix
// and a name of the download's own (selfupdate/release_sink.h).
inline constexpr std::string_view kReleaseTemporaryPrefix = ".meridax-release-";

}  // namespace update
