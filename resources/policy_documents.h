#pragma once
// The built-in privacy-policy documents: RTF as a word processor writes it,
// in pure 7-bit ASCII, kept as an ordered list of pieces. The document is the
// concatenation of its pieces; no piece is longer than kMaxPolicyPiece bytes,
// so each fits whole into any buffer a text view offers, and a piece may be
// empty.

#include <cstdint>

namespace resources {

struct PolicyPiece {
  const char* bytes;  // null in the end marker
  int32_t length;
};

constexpr int32_t kMaxPolicyPiece = 341;

extern const PolicyPiece kEnglishPolicy[];
extern const PolicyPiece kJapanesePolicy[];

}  // namespace resources
