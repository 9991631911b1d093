#pragma once
// The temporary files of a run that was cut short (the card pulled, the
// process killed) stay on the card; no one else would ever remove them.

#include <string_view>

#include "platform/card_directory.h"

namespace update {

// True for a name this program gives its own temporaries: a download's
// (".meridax-download-" and six letters or digits) and a record replaced
// whole (".pass.ini.", ".ver.dat." or ".wifisettings.dat." and six).
bool isLeftoverTemporaryName(std::string_view name);

// Removes every regular file of such a name in `root` and the folders below
// it, passing no link, and every folder named as a download's temporary
// that holds no more than one regular file (where NameTrials tried a name)
// with it; nothing else. Returns how many were removed.
int removeLeftoverTemporaries(const platform::CardDirectory& root);

}  // namespace update
