#include "manual/manual_reply.h"

#include "platform/utf.h"

namespace manual {

bool namesPdf(std::string_view reply) { return reply.size() >= 2 && reply.starts_with(kPdfReplyPrefix); }

std::u16string proposedFileName(std::string_view reply) {
  std::string_view tail = reply;
  // A slash with fewer than three characters after it ends a directory
  // rather than starting a name, so the name reaches back past it.
  for (size_t i = reply.size(); i-- > 0;) {
    if (reply[i] == '/' && reply.size() - i - 1 >= 3) {
      tail = reply.substr(i + 1);
      break;
    }
  }
  std::u16string name = platform::utf8ToUtf16(tail);
  if (name.size() > kProposedNameCapacity) {
    name.resize(kProposedNameCapacity);
    // Half a surrogate pair would be no character at all.
    if (name.back() >= 0xD800 && name.back() <= 0xDBFF) name.pop_back();
  }
  return name;
}

}  // namespace manual
