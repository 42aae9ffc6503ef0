// The JSON reader against any bytes: no crash, no read outside the text, no unbounded recursion,
// every value found lies inside the text. Strings and numbers that are read also go through the
// body writer and back, which must give them unchanged.
// The input's first line (at most 64 bytes) is the path, the rest is the text.
// fuzz-sources: src/text/json_read.cpp src/text/json_write.cpp src/text/money.cpp src/text/text.cpp src/text/utf8.cpp
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "text/json_read.h"
#include "text/json_write.h"
#include "text/money.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

bool inside(std::string_view inner, std::string_view outer) {
  if (inner.empty()) return true;
  return inner.data() >= outer.data() && inner.data() + inner.size() <= outer.data() + outer.size();
}

// What the body writer makes of a string must read back as that string, once invalid UTF-8 is
// replaced: writing what was read back is then a fixed point.
void checkStringRoundTrip(const std::string& s) {
  std::string body;
  appendJsonString(body, s);
  const std::string back = readString(jsonWhole(body));
  if (body.find("\\ufffd") == std::string::npos) require(back == s);
  std::string again;
  appendJsonString(again, back);
  require(again == body || body.find("\\ufffd") != std::string::npos);
  require(readString(jsonWhole(again)) == back);
}

void checkNumber(double d) {
  std::string out;
  if (!appendJsonFloat(out, d)) {
    require(!std::isfinite(d));
    return;
  }
  require(readNumber(jsonWhole(out)) == d);
  require(readNumber(jsonWhole(shortestPlain(d))) == d);
  const double r = roundPrice2(d);
  require(roundPrice2(r) == r);
  require(std::fabs(r - d) <= 0.005 + std::fabs(d) * 1e-15);
}

void readAll(const JsonValue& v, std::string_view text) {
  require(inside(v.raw(), text));
  const std::string t = readText(v);
  const std::string s = readString(v);
  if (v.kind() == JsonValue::Kind::String)
    require(t == s);
  else
    require(s.empty());
  (void)readInt(v);
  (void)readBool(v);
  checkNumber(readNumber(v));
  checkStringRoundTrip(s);
  int n = 0;
  for (const JsonValue& e : readList(v)) {
    require(inside(e.raw(), v.raw()));
    (void)readText(e);
    (void)readInt(e);
    if (++n == 64) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view path;
  std::string_view text = input;
  const std::size_t nl = input.find('\n');
  if (nl != std::string_view::npos && nl <= 64) {
    path = input.substr(0, nl);
    text = input.substr(nl + 1);
  }
  // An exact-size copy, so that a read past the end of the text is caught.
  const std::string copy(text);
  text = copy;

  readAll(jsonWhole(text), text);
  const JsonValue root = jsonRoot(text);
  readAll(root, text);
  const JsonValue found = root.get(path);
  readAll(found, text);
  for (const char* fixed : {"Data.ItemsInfos", "data.items.0.asset_info.assetid", "0.0"})
    readAll(jsonGet(text, fixed), text);

  // Several paths in one walk find exactly what get() finds for each.
  std::string_view paths[] = {path, "SteamAssetID", "TemplateInfo.Id", "a", "a.b", "0", path};
  JsonValue each[std::size(paths)];
  root.getEach(paths, each);
  for (std::size_t i = 0; i < std::size(paths); ++i) {
    const JsonValue one = root.get(paths[i]);
    require(each[i].kind() == one.kind() && each[i].raw().data() == one.raw().data() &&
            each[i].raw().size() == one.raw().size());
  }
  return 0;
}
