// The importers of the browser's exports: any bytes in, no crash, no read outside the data.
// The first input byte picks the importer; the rest is the file content.
// fuzz-sources: src/market/session_import.cpp src/text/json_read.cpp src/text/money.cpp src/text/text.cpp
// fuzz-sources: src/text/utf8.cpp
// fuzz-libs: crypto
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "market/session_import.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0: {
      HarImport har = parseHarCapture(text, "https://buff.example");
      for (const auto& c : har.cookies) (void)c.name.size();
      break;
    }
    case 1: (void)parseBuffCookieList(text, "buff.example"); break;
    case 2: (void)parseYoupinCookieList(text); break;
    default: {
      // An encrypted capture under a fixed key, then its text through the HAR reader, as a run does.
      std::optional<std::array<unsigned char, 32>> key = std::array<unsigned char, 32>{};
      std::string plain = decryptCapture(text, key);
      (void)parseHarCapture(plain, "https://buff.example");
      break;
    }
  }
  return 0;
}
