// Turns the message texts (Source/core/messages.txt) into the C++ table the
// player is built with. Each line is a message number, then a blank and its
// text; a number alone marks a number with no text. Numbers run from 0 up
// without gaps. In a text, "\n" (backslash, n) is a line break.
// usage: vx_embed_messages messages.txt out.cpp
#include <fstream>
#include <iostream>
#include <string>

namespace {

int fail(const std::string& why) {
  std::cerr << "vx_embed_messages: " << why << "\n";
  return 1;
}

// The text as a C++ string literal; "\n" stays the line-break escape.
std::string literal(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += "\\n";
      ++i;
    } else if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: vx_embed_messages messages.txt out.cpp");
  std::ifstream in(argv[1]);
  if (!in) return fail(std::string("cannot read ") + argv[1]);
  std::string body;
  std::string line;
  int expected = 0;
  while (std::getline(in, line)) {
    size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    if (digits == 0 || digits > 4 || (digits < line.size() && line[digits] != ' '))
      return fail("line " + std::to_string(expected + 1) + ": a message number and a blank expected");
    if (std::stoi(line.substr(0, digits)) != expected)
      return fail("line " + std::to_string(expected + 1) + ": message " + std::to_string(expected) + " expected");
    body += "    /* " + std::to_string(expected) + " */ ";
    body += digits == line.size() ? std::string("nullptr") : literal(line.substr(digits + 1));
    body += ",\n";
    ++expected;
  }
  std::string out =
      "// Made by vx_embed_messages from messages.txt; edit that file instead.\n"
      "#include \"core/message_table.h\"\n\n"
      "static_assert(" +
      std::to_string(expected) +
      " == VX_MESSAGE_COUNT, \"messages.txt and VX_MESSAGE_COUNT differ\");\n\n"
      "const char* const g_message_texts[VX_MESSAGE_COUNT] = {\n" +
      body + "};\n";
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file << out;
  if (!file) return fail(std::string("cannot write ") + argv[2]);
  return 0;
}
