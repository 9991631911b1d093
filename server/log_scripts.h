#pragma once
// script/logsetdir.php and script/logupload.php: the device's log files.
//
// Within a login (the session cookie of update.php) the client announces a
// directory below its log folder, then uploads files one by one; each file is
// stored as <store>/<serial>/<announced directory>/<name>. Before the first
// announcement of a login, files go straight into <store>/<serial>.
//
// Names and directories come from the device and are refused (nothing stored)
// when they could leave the serial's folder on any platform: "." and ".."
// components, a leading, trailing or doubled "/", backslashes, colons, NUL.
// A refused announcement also refuses the uploads after it, until the next
// good one, so that no file lands in a directory it was not sent for.

#include <filesystem>
#include <optional>
#include <string_view>

namespace server {

class UpdateServer;

// Longest directory value and file name taken, in bytes.
inline constexpr size_t kLogTextMaxBytes = 1024;

// Registers both scripts; `store` is created on the first upload.
void addLogScripts(UpdateServer& server, std::filesystem::path store);

// The relative path of an announced value ("" is the serial's folder
// itself); nothing when the value is refused.
std::optional<std::filesystem::path> logDirectory(std::string_view value);

// True for a name that stays one plain component on every platform.
bool isLogName(std::string_view name);

}  // namespace server
