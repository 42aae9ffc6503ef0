// Decoding a reply's character set against any bytes: the first byte picks the set (those the
// program honours and a few whose converters misbehave on cut-off input), the rest is the body.
// No read outside the body, and the result is always valid UTF-8, no longer than the worst case.
// The same for config.txt read as GBK, whenever the body is GBK.
// fuzz-sources: src/os/platform_posix.cpp src/text/utf8.cpp
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "os/platform.h"
#include "text/utf8.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

const char* const kSets[] = {"gb18030",   "big5",   "windows-1252",    "iso-8859-15", "euc-kr", "cp949",
                             "shift_jis", "euc-jp", "iso-2022-cn-ext", "iso-2022-jp", "utf-16", "utf-7"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char* set = kSets[data[0] % (sizeof kSets / sizeof kSets[0])];
  // An exact-size copy, so that a read past the end of the body is caught.
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  if (const std::optional<std::string> gbk = platform::gbkToUtf8(body)) {
    require(isValidUtf8(*gbk));
    require(gbk->size() <= 3 * body.size());
  }
  std::string out;
  if (!platform::convertToUtf8(set, body, out)) return 0;
  require(isValidUtf8(out));
  require(out.size() <= 4 * body.size() + 16);
  return 0;
}
