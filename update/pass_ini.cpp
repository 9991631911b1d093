/*
 * Keeps the serial number and password as two lines of text, read from a bounded head of the file
 * and written back whole. Each value counts only on its own line, serial= on the first and pass=
 * on the second, and is copied into the caller's credentials only when its key matches.
 */
#include "update/pass_ini.h"

#include <unistd.h>

#include <string>

#include "platform/card_directory.h"
#include "platform/utf.h"

namespace update {
namespace {

// The file is read as text: CR LF counts as LF. Lines are read 99 characters
// at a time, so a longer line goes on as the next one.
constexpr size_t kLineCapacity = 99;

class LineReader {
 public:
  explicit LineReader(std::string_view bytes) : m_bytes(bytes) {}

  std::string next() {
    std::string line;
    while (m_pos < m_bytes.size() && line.size() < kLineCapacity) {
      char c = m_bytes[m_pos++];
      // Of the CR CR LF that writePassIni() puts after a value, the first CR stays and the second
      // folds into the LF, so such a line comes out ending in CR LF.
      if (c == '\r' && m_pos < m_bytes.size() && m_bytes[m_pos] == '\n') c = m_bytes[m_pos++];
      line += c;
      if (c == '\n') break;
    }
    return line;
  }

 private:
  std::string_view m_bytes;
  size_t m_pos = 0;
};

std::u16string valueAfter(const std::string& line, std::string_view key, size_t maxBytes) {
  std::string value = line.substr(key.size(), maxBytes);
  // The cut to maxBytes comes first: a nine-byte serial has already lost its CR LF there, while an
  // eight-byte one still carries the CR, which goes here.
  for (int i = 0; i < 2 && !value.empty() && (value.back() == '\r' || value.back() == '\n'); ++i) {
    value.pop_back();
  }
  return platform::utf8ToUtf16(value);
}

}  // namespace

void parsePassIni(std::string_view bytes, Credentials& credentials) {
  LineReader reader(bytes);
  const std::string first = reader.next();
  if (first.starts_with("serial=")) credentials.serialNumber = valueAfter(first, "serial=", kMaxSerialBytes);
  const std::string second = reader.next();
  if (second.starts_with("pass=")) credentials.password = valueAfter(second, "pass=", kMaxPasswordBytes);
}

void readPassIni(Credentials& credentials) {
  const auto file = platform::openCardFileForReading(kPassIniName);
  if (!file) return;
  // Only the first two lines of at most 99 characters matter.
  std::string head(2 * (kLineCapacity + 1) + 2, '\0');
  size_t filled = 0;
  while (filled < head.size()) {
    const ssize_t got = ::read(file->get(), head.data() + filled, head.size() - filled);
    // A read error ends the loop just as the end of the file does, and the bytes read before it
    // are still parsed.
    if (got <= 0) break;
    filled += static_cast<size_t>(got);
  }
  head.resize(filled);
  parsePassIni(head, credentials);
}

platform::Result<void> writePassIni(std::u16string_view serialNumber, std::u16string_view password) {
  const std::string text =
      "serial=" + platform::utf16ToUtf8(serialNumber) + "\r\r\npass=" + platform::utf16ToUtf8(password) + "\r\r\n";
  const auto root = platform::CardDirectory::root();
  if (!root) return root.failure();
  return root->replaceFile(kPassIniName, text);
}

}  // namespace update
