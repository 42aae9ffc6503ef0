#include "console.h"

#include <string>

#include "platform.h"
#include "utf8.h"

std::string consoleSafe(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      const bool control = (c < 0x20 && c != '\t' && c != '\n') || c == 0x7f;
      if (control)
        out += kReplacement;
      else
        out += static_cast<char>(c);
      ++i;
      continue;
    }
    const std::size_t n = utf8Length(text, i);
    // A byte that starts no valid sequence, and the C1 controls U+0080..U+009F (C2 80..C2 9F).
    if (n == 0 || (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)) {
      out += kReplacement;
      i += n == 0 ? 1 : n;
      continue;
    }
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

void say(std::string_view text) {
  std::string line = consoleSafe(text);
  line += '\n';
  platform::writeStdout(line);
}

void sayRaw(std::string_view text) { platform::writeStdout(consoleSafe(text)); }

std::string quoteQ(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}
