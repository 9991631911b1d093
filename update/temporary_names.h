#pragma once
// The names a run gives what it writes before it is in place: what the
// fetches write to, what the name trials make, and what the leftover walk
// takes for a run's own. A record replaced whole (pass.ini, ver.dat, the
// WiFi settings) is named by platform::temporaryPrefixFor() instead.

#include <string_view>

namespace update {

// The temporary a download is written to, and the folder where the names of
// new files are tried: this prefix, the run's stamp and six random letters
// or digits.
inline constexpr std::string_view kDownloadTemporaryPrefix = ".meridax-download-";

}  // namespace update
