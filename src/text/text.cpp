#include "text/text.h"

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

std::optional<std::string> asciiLowerStrict(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  return asciiLower(s);
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view withoutByteOrderMark(std::string_view s) {
  if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  return s;
}

int digitValue(char c) {
  if (isDigit(c)) return c - '0';
  const char l = asciiLower(c);
  if (l >= 'a' && l <= 'z') return l - 'a' + 10;
  return -1;
}

char takeSign(std::string_view& s) {
  if (s.empty() || (s[0] != '+' && s[0] != '-')) return 0;
  const char sign = s[0];
  s.remove_prefix(1);
  return sign;
}

std::optional<std::uint32_t> parseIpv4(std::string_view s) {
  std::uint32_t value = 0;
  int parts = 0;
  while (true) {
    std::size_t n = 0;
    std::uint32_t part = 0;
    while (n < s.size() && isDigit(s[n]) && n < 3) part = part * 10 + static_cast<std::uint32_t>(s[n++] - '0');
    if (n == 0 || part > 255 || (n < s.size() && isDigit(s[n]))) return std::nullopt;
    value = value << 8 | part;
    ++parts;
    s.remove_prefix(n);
    if (s.empty()) return parts == 4 ? std::optional<std::uint32_t>(value) : std::nullopt;
    if (s.front() != '.' || parts == 4) return std::nullopt;
    s.remove_prefix(1);
  }
}
