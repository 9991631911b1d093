#include "platform/code_page.h"

#include <cerrno>
#include <string>

namespace platform {
namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

iconv_t openConverter(int codePage) { return iconv_open("UTF-16LE", ("CP" + std::to_string(codePage)).c_str()); }

}  // namespace

CodePageDecoder::~CodePageDecoder() {
  for (auto& [codePage, handle] : m_converters) {
    if (handle != kNoConverter) iconv_close(handle);
  }
}

iconv_t CodePageDecoder::converter(int codePage) {
  auto found = m_converters.find(codePage);
  if (found != m_converters.end()) return found->second;
  // A page the converter lacks is remembered as such, so it is asked once.
  return m_converters[codePage] = openConverter(codePage);
}

std::u16string CodePageDecoder::decode(std::string_view bytes, int codePage) {
  std::u16string text;
  iconv_t handle = converter(codePage);
  if (handle == kNoConverter) handle = converter(1252);
  if (handle == kNoConverter) {
    // Not even 1252 is known: the low half is ASCII everywhere.
    for (unsigned char byte : bytes) text += byte < 0x80 ? char16_t(byte) : u'\uFFFD';
    return text;
  }
  iconv(handle, nullptr, nullptr, nullptr, nullptr);  // a fresh shift state for every text
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char16_t buffer[256];
  while (inLeft > 0) {
    char* out = reinterpret_cast<char*>(buffer);
    size_t outLeft = sizeof buffer;
    const size_t converted = iconv(handle, &in, &inLeft, &out, &outLeft);
    const int error = errno;
    text.append(buffer, (sizeof buffer - outLeft) / sizeof(char16_t));
    if (converted != static_cast<size_t>(-1)) break;
    if (error == E2BIG) continue;
    // A byte the page does not define, or a lead byte without its trail.
    text += u'\uFFFD';
    if (error != EILSEQ) break;
    ++in;
    --inLeft;
  }
  return text;
}

int codePageOfCharset(int charset) {
  switch (charset) {
    case 0:
      return 1252;
    case 128:
      return 932;
    case 129:
      return 949;
    case 134:
      return 936;
    case 136:
      return 950;
    case 161:
      return 1253;
    case 162:
      return 1254;
    case 163:
      return 1258;
    case 177:
      return 1255;
    case 178:
      return 1256;
    case 186:
      return 1257;
    case 204:
      return 1251;
    case 222:
      return 874;
    case 238:
      return 1250;
    default:
      return 0;
  }
}

}  // namespace platform
