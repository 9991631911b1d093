#pragma once
// File entries and 'L' replies as the update server builds them.

#include <string>
#include <string_view>
#include <vector>

#include "net/update_protocol.h"

namespace testing_support {

net::Digest md5(std::string_view bytes);

// An entry for a file with these contents; checkMode 0 unless given.
net::FileEntry makeEntry(std::string_view name, std::string_view contents, uint8_t checkMode = 0,
                         std::string_view tag = {});

// "L", a spare byte, the big-endian count, then the entries.
std::string buildFileList(const std::vector<net::FileEntry>& entries);

// A ver.dat image of these entries.
std::string buildVerDat(const std::vector<net::FileEntry>& entries);

}  // namespace testing_support
