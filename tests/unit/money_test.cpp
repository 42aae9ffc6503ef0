// Price rounding: the decimal the seller sees, rounded half away from zero to cents.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "text/money.h"

namespace {

struct PriceCase {
  double buff;
  double ratio;
  double expected;
};

TEST(Money, NewPrice) {
  const PriceCase cases[] = {
      {12.5, 0.97, 12.13},                    // the product is 12.125 exactly
      {2.675, 1, 2.68},                       // the double lies below 2.675, its shortest text does not
      {19.9, 0.95, 18.9},                     // 18.904999999999998 is below the half
      {100, 0.98, 98},     {1.005, 1, 1.01},  // 1.00499999999999989... as a double, 1.005 as text
      {0.005, 1, 0.01},    {0.004999, 1, 0},      {9.995, 1, 10},     // carries into the integer part
      {99.999, 1, 100},    {0.995, 1, 1},         {12.13, 1, 12.13},  // two decimals: unchanged
      {12.1, 1, 12.1},     {1e-7, 1, 0},          {123456789.125, 1, 123456789.13},
      {1e20, 1.5, 1.5e20},                         // no decimals at all
      {0, 0.97, 0},        {-12.5, 0.97, -12.13},  // halves move away from zero on both sides
      {2.675, -1, -2.68},  {-19.9, 0.95, -18.9},  {-0.005, 1, -0.01},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.buff << " * " << c.ratio);
    EXPECT_EQ(newPrice(c.buff, c.ratio), c.expected);
  }
}

TEST(Money, ZeroHasNoSign) {
  // A negative product that rounds to zero is zero, not -0 (which would be written "-0").
  for (double v : {-0.0, -0.004, -1e-300}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(roundPrice2(v), 0);
    EXPECT_FALSE(std::signbit(roundPrice2(v)));
  }
  EXPECT_FALSE(std::signbit(newPrice(-5, 0)));
}

TEST(Money, NonFiniteProductsPassThrough) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(newPrice(inf, 0.97), inf);
  EXPECT_EQ(newPrice(-1, inf), -inf);
  EXPECT_TRUE(std::isnan(newPrice(std::nan(""), 0.97)));
  EXPECT_TRUE(std::isnan(newPrice(inf, 0)));
  EXPECT_EQ(newPrice(1e300, 1e300), inf);
}

TEST(Money, ShortestPlain) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},
      {12.125, "12.125"},
      {2.675, "2.675"},
      {18.904999999999998, "18.904999999999998"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-3.5, "-3.5"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {123.0, "123"},
      // Large doubles keep their shortest digits, padded with zeros, not their exact binary value.
      {999999999999999900000.0, "999999999999999900000"},
      {1.2345678901234567e19, "12345678901234567000"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(shortestPlain(v), text);
  EXPECT_EQ(shortestPlain(5e-324), "0." + std::string(323, '0') + "5");
  EXPECT_EQ(shortestPlain(1.7976931348623157e308).size(), 309u);
}

}  // namespace
