#include "console.h"

#include <string>

#include "platform.h"

void say(std::string_view text) {
  std::string line(text);
  line += '\n';
  platform::writeStdout(line);
}

void sayRaw(std::string_view text) { platform::writeStdout(text); }

std::string quoteQ(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}
