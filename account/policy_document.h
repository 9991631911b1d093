#pragma once
// The privacy policy as the agreement shows it: which of the two built-in
// documents a UI language gets, and the stream that hands a document to a
// text view piece by piece.

#include <cstddef>
#include <cstdint>
#include <string>

#include "resources/policy_documents.h"

namespace account {

// The Japanese document for Japanese (0x0411) alone, the English one for
// every other language.
const resources::PolicyPiece* policyDocument(uint16_t uiLanguage);

// Where the view has got to in a document. Pieces are handed over whole:
// one that does not fit the room left waits for the next call, and empty
// pieces are passed over without ending the document.
class PolicyStream {
 public:
  // Starts again at the first piece of `document`.
  void open(const resources::PolicyPiece* document) {
    m_document = document;
    m_next = 0;
  }
  // Fills `buffer` with as many whole pieces as fit; 0 at the end.
  int32_t read(uint8_t* buffer, int32_t capacity);

 private:
  const resources::PolicyPiece* m_document = nullptr;
  size_t m_next = 0;  // the first piece not yet handed over
};

// The stream-in callback over a PolicyStream given as the cookie; it never
// reports an error.
uint32_t policyStreamIn(uintptr_t cookie, uint8_t* buffer, int32_t capacity, int32_t* filled);

// The document of a UI language as plain text, for a terminal.
std::u16string policyText(uint16_t uiLanguage);

}  // namespace account
