#pragma once
// The pull stream through which a text view loads a document: the view
// offers a buffer and its capacity, the callback fills it and says how much
// it filled; a call that fills nothing ends the document.

#include <cstdint>
#include <string>

namespace platform {

// Returns 0 to go on; anything else is an error that ends the transfer.
using EditStreamCallback = uint32_t (*)(uintptr_t cookie, uint8_t* buffer, int32_t capacity, int32_t* filled);

struct EditStream {
  uintptr_t dwCookie;
  uint32_t dwError;  // set by the reader: the callback's error, 0 when none
  EditStreamCallback pfnCallback;
};

// The buffer a view offers at each call, larger than any piece a document
// is cut into.
constexpr int32_t kViewBufferSize = 4096;

constexpr int SF_TEXT = 1;
constexpr int SF_RTF = 2;

// Pulls the whole document with buffers of `capacity` bytes, as a view
// does. A callback that claims more than it was offered ends the transfer
// with what came before.
std::string readEditStream(EditStream& stream, int32_t capacity);

}  // namespace platform
