// Decimal rounding of prices.
//
// A price is rounded as the decimal number that the seller sees, not as the binary value of the
// double: the double is first taken at its shortest round-trip text (2.675, not 2.67499999...), that
// text is rounded to two decimals with halves away from zero by digit arithmetic, and the result is
// read back as the nearest double. No floating-point arithmetic happens between the two conversions.

#include "text/money.h"

#include <charconv>
#include <cmath>
#include <string>

double roundPrice2(double v) {
  if (!std::isfinite(v)) return v;
  const std::string text = shortestPlain(v);
  const bool negative = text[0] == '-';
  const std::string_view digits = std::string_view(text).substr(negative ? 1 : 0);
  const std::size_t point = digits.find('.');
  // At most two decimals: the decimal number is already the answer, and v is its nearest double.
  // Adding +0.0 turns a negative zero into zero, as the decimal zero has no sign.
  if (point == std::string_view::npos || digits.size() - point - 1 <= 2) return v + 0.0;

  // Integer part and two decimals as one digit string, then one hundredth up when the third decimal
  // is 5 to 9. The digits after the third do not matter for halves away from zero.
  std::string cents(digits.substr(0, point));
  cents.append(digits.substr(point + 1, 2));
  if (digits[point + 3] >= '5') {
    std::size_t k = cents.size();
    while (k > 0 && cents[k - 1] == '9') cents[--k] = '0';
    if (k == 0)
      cents.insert(cents.begin(), '1');
    else
      ++cents[k - 1];
  }
  std::string rounded = negative ? "-" : "";
  rounded.append(cents, 0, cents.size() - 2);
  rounded += '.';
  rounded.append(cents, cents.size() - 2, 2);

  double out = 0;
  std::from_chars(rounded.data(), rounded.data() + rounded.size(), out, std::chars_format::fixed);
  return out + 0.0;
}

double newPrice(double buffPrice, double ratio) {
  const double product = buffPrice * ratio;
  if (!std::isfinite(product)) return product;
  return roundPrice2(product);
}
