#pragma once
// The window's way to the card. A program that is the card's own client, or
// one given --card, goes there at once; one started any other way (from a
// menu, as a copy installed on the computer) asks the person with a folder
// chooser that opens at the card chosen last and offers the mounted
// removable volumes. A refused folder is explained in a message box and the
// chooser offered again; a folder refused only for holding none of a card's
// files (a new or reformatted card) can be taken after a question.
//
// A batch run ("b") has nobody to ask: it takes the working directory when
// it looks like a card and otherwise ends, its reason on the standard error,
// without a dialog.

#include <filesystem>
#include <optional>

#include "update/card_location.h"

// The card entered (the working directory from now on), or nothing when the
// person cancelled the chooser or a batch run found no card: the program
// then ends with nothing touched.
std::optional<update::Card> chooseWindowCard(const std::optional<std::filesystem::path>& named,
                                             const std::filesystem::path& programFile, bool batch);
