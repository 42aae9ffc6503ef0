// Where the built programs are; the paths are compiled into each test executable.
#pragma once

namespace testsupport {
inline const char* shopmirrorBinary() { return SHOPMIRROR_BINARY; }
#ifdef FAKE_MARKET_BINARY
inline const char* fakeMarketBinary() { return FAKE_MARKET_BINARY; }
#endif
}  // namespace testsupport
