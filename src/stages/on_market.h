// onMarket: the matched items not on sale yet, listed on Youpin in batches of 50.
#pragma once

void onMarket();
