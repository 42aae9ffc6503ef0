// checkBuff: the Buff account is logged in and fit for selling through this program.
#pragma once

void checkBuff();
