#pragma once
// The card the person chose last in the window, kept for the next start in
// the user's own settings folder ($XDG_CONFIG_HOME/meridax, by default
// ~/.config/meridax), never on a card: a card goes from machine to machine,
// and the choice belongs to the person at this one.

#include <filesystem>
#include <optional>

namespace platform {

// The file that holds the choice; empty when neither XDG_CONFIG_HOME nor
// HOME names an absolute folder.
std::filesystem::path lastCardFile();

// The folder remembered last; nothing when none was, or the file is unreadable.
std::optional<std::filesystem::path> lastCard();

// Remembers `folder` (an absolute path) in place of the previous choice. The
// file is replaced whole, so a cut leaves the old choice or the new one.
bool rememberLastCard(const std::filesystem::path& folder);

}  // namespace platform
