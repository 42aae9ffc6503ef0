// Decimal rounding of prices.
#pragma once

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

// The new price of an item: the product `buffPrice * ratio` taken at its shortest decimal text,
// rounded to 0.01 with halves away from zero, converted back to the nearest double.
// A non-finite product is returned unchanged.
double newPrice(double buffPrice, double ratio);

// Rounds `v` at its shortest decimal text to 2 places, halves away from zero.
double roundPrice2(double v);

// Shortest decimal text that reads back as `v`, in plain notation (no exponent); "NaN", "+Inf" and
// "-Inf" for the non-finite values. Defined here so that the JSON reader can use it on its own.
inline std::string shortestPlain(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // The shortest round-trip digits come from the scientific form; they are then placed around the
  // decimal point, padded with zeros. (Plain to_chars would print the exact binary value of a large
  // double, 999999999999999868928 instead of 999999999999999900000.)
  char sci[32];
  const auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  const std::string_view s(sci, static_cast<std::size_t>(r.ptr - sci));
  const bool negative = s[0] == '-';
  const std::size_t e = s.find('e');
  char digits[20];
  std::size_t n = 0;
  for (std::size_t k = negative ? 1 : 0; k < e; ++k)
    if (s[k] != '.') digits[n++] = s[k];
  int exp = 0;
  std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exp);

  std::string out;
  if (negative) out += '-';
  const long point = static_cast<long>(exp) + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits, n);
  } else if (static_cast<std::size_t>(point) >= n) {
    out.append(digits, n);
    out.append(static_cast<std::size_t>(point) - n, '0');
  } else {
    out.append(digits, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits + point, n - static_cast<std::size_t>(point));
  }
  return out;
}
