/*
 * Calls the stream's callback repeatedly and joins the pieces into one string, until an error, an
 * empty piece or an impossible count.
 */
#include "platform/edit_stream.h"

#include <vector>

namespace platform {

std::string readEditStream(EditStream& stream, int32_t capacity) {
  std::string document;
  // A capacity of zero or less yields an empty document without a call.
  std::vector<uint8_t> buffer(capacity > 0 ? static_cast<size_t>(capacity) : 0);
  stream.dwError = 0;
  while (capacity > 0) {
    int32_t filled = 0;
    stream.dwError = stream.pfnCallback(stream.dwCookie, buffer.data(), capacity, &filled);
    if (stream.dwError != 0 || filled <= 0 || filled > capacity) break;
    document.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(filled));
  }
  return document;
}

}  // namespace platform
