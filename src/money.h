// Decimal rounding of prices.
#pragma once

#include <string>

// The new price of an item: the product `buffPrice * ratio` taken at its shortest decimal text,
// rounded to 0.01 with halves away from zero, converted back to the nearest double.
// A non-finite product is returned unchanged.
double newPrice(double buffPrice, double ratio);

// Rounds `v` at its shortest decimal text to 2 places, halves away from zero.
double roundPrice2(double v);

// Shortest decimal text that reads back as `v`, in plain notation (no exponent).
std::string shortestPlain(double v);
