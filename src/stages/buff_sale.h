// getBuffOnSell: every order the seller has on sale on Buff, with its price (buffPrices).
#pragma once

void getBuffOnSell();
