#pragma once
// The client's executables in the card root during a self-update.

namespace update {

inline constexpr const char* kClientName = "meridax.exe";
inline constexpr const char* kNewClientName = "new_meridax.exe";
inline constexpr const char* kOldClientName = "old_meridax.exe";

}  // namespace update
