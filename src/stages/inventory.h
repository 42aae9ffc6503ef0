// uuInventory: the Youpin inventory matched against the Buff prices and sorted into the items to
// re-price and the items to list.
#pragma once

void uuInventory();
