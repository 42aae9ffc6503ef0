// uuInventory: the Youpin inventory matched against the Buff prices and sorted into the items to
// re-price and the items to list. onMarket: the matched items not on sale yet, listed in batches.
#pragma once

void uuInventory();
void onMarket();
