#pragma once
// The names a run gives what it writes before it is in place: what the
// fetches write to, what the name trials make, and what the leftover walk
// takes for a run's own. A record replaced whole (pass.ini, ver.dat, the
// WiFi settings) is named by platform::temporaryPrefixFor() instead.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/update_protocol.h"

namespace update {

// The temporary a download is written to, and the folder where the names of
// new files are tried: this prefix, the run's stamp and six random letters
// or digits.
inline constexpr std::string_view kDownloadTemporaryPrefix = ".meridax-download-";

// What a download's temporary is bound to, carried in its name after the
// random part, so that a later run can take up what a run cut short
// fetched: the listed MD5 and size, and, once the fetch stopped short and
// the file was flushed, the bytes it then held
// (platform::keptTemporaryName). Nothing of it is trusted blindly: a later
// run checks the MD5 of what it puts in place.
struct DownloadBinding {
  net::Digest digest{};
  uint64_t size = 0;
  std::optional<uint64_t> kept;
};

// "-", the MD5 in 32 lower-case hex digits, "-" and the size in decimal.
std::string downloadBindingSuffix(const net::Digest& digest, uint64_t size);

// The binding of a text of that form, optionally followed by "-" and the
// kept bytes (no more than the size); nothing for anything else.
std::optional<DownloadBinding> parseDownloadBinding(std::string_view suffix);

}  // namespace update
