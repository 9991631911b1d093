#pragma once
// What the server's answer to a manual request tells: where the PDF is, and
// the file name the save dialog proposes for it.

#include <string>
#include <string_view>

namespace manual {

// A reply that leads to a download begins with these 15 characters; the
// PDF's address starts at its "http://".
inline constexpr std::string_view kPdfReplyPrefix = "PDF AT: http://";
inline constexpr size_t kPdfAddressOffset = 8;

// The proposed name is at most this many UTF-16 units.
inline constexpr size_t kProposedNameCapacity = 99;

// True when the reply names a PDF to download.
bool namesPdf(std::string_view reply);

// Everything after the last "/" that has at least three characters after it
// (the whole reply when no "/" has), decoded from UTF-8 and cut to
// kProposedNameCapacity units without splitting a character.
std::u16string proposedFileName(std::string_view reply);

}  // namespace manual
