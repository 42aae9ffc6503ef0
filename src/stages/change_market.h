// changeMarket: batch re-pricing of the matched items already on sale on Youpin.
#pragma once

void changeMarket();
