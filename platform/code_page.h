#pragma once
// 8-bit text in a Windows code page (1252, 932 and the other ANSI and DBCS
// pages the system's converter knows) as UTF-16. Bytes the code page does not
// define become U+FFFD; a code page the converter does not know reads as
// 1252, the Western page that documents fall back to.

#include <iconv.h>

#include <map>
#include <string>
#include <string_view>

namespace platform {

class CodePageDecoder {
 public:
  CodePageDecoder() = default;
  ~CodePageDecoder();
  CodePageDecoder(const CodePageDecoder&) = delete;
  CodePageDecoder& operator=(const CodePageDecoder&) = delete;

  std::u16string decode(std::string_view bytes, int codePage);

 private:
  iconv_t converter(int codePage);

  std::map<int, iconv_t> m_converters;  // opened on first use, kept for the decoder's life
};

// The code page of an RTF font character set (\fcharset), 0 when the set
// names none (symbol fonts, unknown sets).
int codePageOfCharset(int charset);

}  // namespace platform
