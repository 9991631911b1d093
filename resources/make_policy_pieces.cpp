// Build step: turns a policy document's RTF source into its table of pieces.
//
//   make_policy_pieces TABLE_NAME SOURCE.rtf OUTPUT.cpp
//
// Each line of the source becomes its pieces, cut at the longest piece a
// view must take whole; the line ends themselves are not part of the
// document. A word processor breaks its lines only where the break means
// nothing to a reader, so dropping them changes no text, and an empty line
// becomes an empty piece. The source must be 7-bit ASCII without control
// characters, as the documents are; anything else fails the build.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "resources/policy_documents.h"

namespace {

std::string literal(const std::string& bytes) {
  std::string text = "\"";
  for (char c : bytes) {
    if (c == '\\' || c == '"' || c == '?') text += '\\';  // '?' keeps "??x" from ever reading as a trigraph
    text += c;
  }
  return text + '"';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: make_policy_pieces TABLE_NAME SOURCE.rtf OUTPUT.cpp\n";
    return 2;
  }
  const std::string tableName = argv[1];
  std::ifstream source(argv[2], std::ios::binary);
  if (!source) {
    std::cerr << argv[2] << ": cannot read\n";
    return 1;
  }
  const std::string document((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());

  std::vector<std::string> lines;
  std::string line;
  for (char c : document) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else if (static_cast<unsigned char>(c) < 0x20 && c != '\r') {
      std::cerr << argv[2] << ": control character " << int(c) << " in line " << lines.size() + 1 << "\n";
      return 1;
    } else if (static_cast<unsigned char>(c) > 0x7E) {
      std::cerr << argv[2] << ": byte " << int(static_cast<unsigned char>(c)) << " outside 7-bit ASCII in line "
                << lines.size() + 1 << "\n";
      return 1;
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);

  std::ostringstream out;
  out << "// Generated from " << argv[2] << " by make_policy_pieces; edit the source, not this file.\n"
      << "#include \"resources/policy_documents.h\"\n\nnamespace resources {\n\nconst PolicyPiece " << tableName
      << "[] = {\n";
  for (const std::string& text : lines) {
    size_t start = 0;
    do {
      const std::string piece = text.substr(start, resources::kMaxPolicyPiece);
      out << "    {" << literal(piece) << ", " << piece.size() << "},\n";
      start += resources::kMaxPolicyPiece;
    } while (start < text.size());
  }
  out << "    {nullptr, 0},\n};\n\n}  // namespace resources\n";

  std::ofstream output(argv[3], std::ios::binary | std::ios::trunc);
  output << out.str();
  if (!output.flush()) {
    std::cerr << argv[3] << ": cannot write\n";
    return 1;
  }
  return 0;
}
