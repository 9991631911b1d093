#pragma once
// What both front ends say about the card: which one is in use, why a folder
// was refused, and what an installed copy does with a newer client. English
// or Japanese, as the language chosen at start.

#include <cstdint>
#include <filesystem>
#include <string>

#include "update/card_location.h"

namespace update {

// "Card: PATH", the first thing a run shows.
std::u16string cardLine(const std::filesystem::path& folder);
std::u16string cardLine(const std::filesystem::path& folder, uint16_t language);

// Why `folder` is not taken as the card; empty for CardRefusal::None.
std::u16string refusalText(CardRefusal refusal, const std::filesystem::path& folder);
std::u16string refusalText(CardRefusal refusal, const std::filesystem::path& folder, uint16_t language);

// The title of the window's folder chooser.
std::u16string chooseCardTitle();

// An installed copy's answer to a server that wants a newer client, once the
// client is on the card as `newClient` with its signature verified.
std::u16string newerProgramText(const std::filesystem::path& newClient);

}  // namespace update
