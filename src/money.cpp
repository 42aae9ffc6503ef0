/*
 * Rounds prices to two places and writes doubles as plain decimal text. newPrice hands its product
 * to roundPrice2; shortestPlain works apart from both.
 */
#include "money.h"

#include <charconv>
#include <cmath>
#include <string>

std::string shortestPlain(double v) {
  // Also catches -0, which so loses its sign.
  if (v == 0) return "0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  bool neg = sci[0] == '-';
  if (neg) sci.erase(0, 1);
  auto e = sci.find('e');
  int exp = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  std::string out;
  // 1234.5 gives digits 12345 and exp 3, so point is 4; 0.05 gives digit 5 and point -1, so one
  // zero precedes it.
  int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return neg ? "-" + out : out;
}

double roundPrice2(double v) { return std::round(v * 100) / 100; }
double newPrice(double buffPrice, double ratio) { return roundPrice2(buffPrice * ratio); }
