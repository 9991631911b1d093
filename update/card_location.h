#pragma once
// Which folder is the card. Every flow names the card's files relative to
// the working directory, so the card is decided once, at start, before any
// worker runs, and entered here: the front ends ask nothing else of it.
//
// The card is the folder --card names; else the program's own folder when
// the program is the card's own client (meridax.exe, or new_meridax.exe
// during a self-update); else the front end chooses: the console takes the
// working directory, the window asks the person. A folder that holds none of
// a card's files is refused unless --card named it, so that a program
// started in the wrong place never writes a card image into it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/card_directory.h"

namespace update {

// One of pass.ini, ver.dat or meridax.exe as a file, or the device's "wifi"
// folder, in the folder's root.
bool looksLikeCard(const platform::CardDirectory& folder);

// The names the card's own client runs under.
bool isCardClientName(std::string_view fileName);

// A folder to be tried as the card.
struct CardCandidate {
  std::filesystem::path folder;
  bool named = false;  // by --card: taken even when it holds none of a card's files
};

// The folder --card named, else the program's own folder when `programFile`
// (the running program's file) is named as the card's client; nothing when
// the front end has to choose.
std::optional<CardCandidate> cardCandidate(const std::optional<std::filesystem::path>& named,
                                           const std::filesystem::path& programFile);

enum class CardRefusal { None, NotAFolder, NotACard };

struct Card {
  std::filesystem::path folder;  // absolute, without links, as the system names the working directory
  bool ownClient = false;        // the running program is a client in the card's root
};

struct CardEntry {
  std::optional<Card> card;  // entered: the working directory is the card
  CardRefusal refusal = CardRefusal::None;
};

// Opens the candidate, refuses it when it cannot be opened or (unless named)
// does not look like a card, and makes it the working directory.
CardEntry enterCard(const CardCandidate& candidate, const std::filesystem::path& programFile);

// The program path a job is given, from which the log folder is found: the
// program's own when it is the card's client, else where the card's client
// sits, so that the logs uploaded and deleted are always the card's.
std::u16string cardProgramPath(const Card& card, const std::filesystem::path& programFile);

}  // namespace update
