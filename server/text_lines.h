#pragma once
// Small helpers for the line-based text files the server reads (manifest,
// accounts).

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace server {

// Calls `line(number, text)` for every line of `text`, numbered from 1, with
// its line end (LF or CR LF) removed. Files edited on the maker's desktop
// often carry CR LF.
inline void forEachLine(std::string_view text, const std::function<void(int, std::string_view)>& line) {
  int number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view current = text.substr(0, end);
    if (current.ends_with('\r')) current.remove_suffix(1);
    line(++number, current);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

inline std::optional<std::string> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return data;
}

}  // namespace server
