/*
 * Picks the built-in policy for a language and feeds its pieces, through PolicyStream, to a
 * stream-in callback. policyText() drives the same callback without a window and reduces the
 * result to plain text.
 */
#include "account/policy_document.h"

#include <cstring>

#include "platform/edit_stream.h"
#include "platform/rtf_reader.h"
#include "platform/ui_language.h"

namespace account {

const resources::PolicyPiece* policyDocument(uint16_t uiLanguage) {
  return uiLanguage == platform::kLangJapanese ? resources::kJapanesePolicy : resources::kEnglishPolicy;
}

int32_t PolicyStream::read(uint8_t* buffer, int32_t capacity) {
  int32_t filled = 0;
  if (m_document == nullptr) return 0;
  // An entry with null bytes ends the document; m_next stays on it, so later calls return 0.
  while (m_document[m_next].bytes != nullptr) {
    const resources::PolicyPiece& piece = m_document[m_next];
    // With room for 4096, a 3000-byte piece is copied and a following 2000-byte one waits, as 1096
    // are left.
    if (piece.length > capacity) break;
    std::memcpy(buffer + filled, piece.bytes, static_cast<size_t>(piece.length));
    filled += piece.length;
    capacity -= piece.length;
    ++m_next;
  }
  return filled;
}

uint32_t policyStreamIn(uintptr_t cookie, uint8_t* buffer, int32_t capacity, int32_t* filled) {
  *filled = reinterpret_cast<PolicyStream*>(cookie)->read(buffer, capacity);
  return 0;
}

std::u16string policyText(uint16_t uiLanguage) {
  PolicyStream stream;
  stream.open(policyDocument(uiLanguage));
  platform::EditStream edit{reinterpret_cast<uintptr_t>(&stream), 0, policyStreamIn};
  return platform::plainText(platform::readRtf(platform::readEditStream(edit, platform::kViewBufferSize)));
}

}  // namespace account
