#include "core/console.h"

#include <string>

#include "os/platform.h"
#include "text/utf8.h"

namespace {

// Bidirectional controls (U+200E, U+200F, U+202A..U+202E, U+2066..U+2069) and zero-width characters
// (U+200B..U+200D, U+2060, U+FEFF): in a nickname or a reply message they can make a line read
// backwards or hide a part of it.
bool isInvisibleFormat(std::string_view seq) {
  if (seq.size() != 3) return false;
  const auto b0 = static_cast<unsigned char>(seq[0]), b1 = static_cast<unsigned char>(seq[1]),
             b2 = static_cast<unsigned char>(seq[2]);
  if (b0 == 0xEF) return b1 == 0xBB && b2 == 0xBF;  // U+FEFF
  if (b0 != 0xE2) return false;
  if (b1 == 0x80) return (b2 >= 0x8B && b2 <= 0x8F) || (b2 >= 0xAA && b2 <= 0xAE);
  if (b1 == 0x81) return b2 == 0xA0 || (b2 >= 0xA6 && b2 <= 0xA9);
  return false;
}

}  // namespace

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
    // A byte that starts no valid sequence, the C1 controls U+0080..U+009F (C2 80..C2 9F), and the
    // invisible characters that reorder or hide what follows them.
    if (n == 0 || (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) ||
        isInvisibleFormat(text.substr(i, n))) {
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

std::string shownLine(std::string_view text) {
  const std::string shown = consoleSafe(text);
  std::string_view line = shown;
  while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return std::string(line.substr(line.find_last_of('\n') + 1));
}

std::string oneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;  // CR LF is one break
      out += ' ';
    } else if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9") {
      out += ' ';
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string quoteQ(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}
