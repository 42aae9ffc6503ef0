// Compact JSON for the request bodies: keys in field order, no whitespace, the number and string
// forms that the markets receive.

#include "json_write.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "money.h"
#include "utf8.h"

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendInt(std::string& out, std::int64_t v) {
  // Room for the longest value, a minus sign and 19 digits, so the conversion cannot run out of
  // space and its error code needs no check.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void appendBool(std::string& out, bool v) { out += v ? "true" : "false"; }

// Appends `"key":`.
void appendKey(std::string& out, std::string_view key) {
  out += '"';
  // The key is copied unescaped, so callers must pass names without quotes, backslashes or control
  // characters.
  out += key;
  out += "\":";
}

// Called once appendJsonFloat has refused `v`, so what is not NaN here is an infinity and its sign
// picks the text.
std::string unsupported(double v) {
  if (std::isnan(v)) return "json: unsupported value: NaN";
  return v > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf";
}

// Writes one float field; records the first value that cannot be written.
void floatField(std::string& out, std::string_view key, double v, std::optional<std::string>& error) {
  appendKey(out, key);
  // A refused value leaves the key with nothing after it. The text is then broken JSON, which is
  // why the error must reach finish. Later failures do not overwrite the first: with both floats
  // bad, "charge" is the one reported.
  if (!appendJsonFloat(out, v) && !error) error = unsupported(v);
}

// "charge", "price", "IsCanLease" and "IsCanSold", in this order in both records.
void appendPriceAndFlags(std::string& out, double charge, double price, bool lease, bool sold,
                         std::optional<std::string>& error) {
  floatField(out, "charge", charge, error);
  out += ',';
  floatField(out, "price", price, error);
  out += ',';
  appendKey(out, "IsCanLease");
  appendBool(out, lease);
  out += ',';
  appendKey(out, "IsCanSold");
  appendBool(out, sold);
}

void writeSellItem(std::string& out, const SellItem& v, std::optional<std::string>& error) {
  out += '{';
  appendKey(out, "commodityTemplateId");
  appendInt(out, v.CommodityTemplateID);
  out += ',';
  appendKey(out, "id");
  appendInt(out, v.ID);
  out += ',';
  appendPriceAndFlags(out, v.Charge, v.Price, v.IsCanLease, v.IsCanSold, error);
  // An empty remark leaves the field out here, while writeItemInfo writes it as an empty string.
  if (!v.Remark.empty()) {
    out += ',';
    appendKey(out, "remark");
    appendJsonString(out, v.Remark);
  }
  out += '}';
}

void writeItemInfo(std::string& out, const ItemInfo& v, std::optional<std::string>& error) {
  out += '{';
  appendKey(out, "assetId");
  appendInt(out, v.AssetID);
  out += ',';
  appendKey(out, "commodityTemplateId");
  appendInt(out, v.CommodityTemplateID);
  out += ',';
  appendKey(out, "remark");
  appendJsonString(out, v.Remark);
  out += ',';
  appendPriceAndFlags(out, v.Charge, v.Price, v.IsCanLease, v.IsCanSold, error);
  out += '}';
}

// A body that failed gives no text, so it can never be sent by mistake.
std::optional<std::string> finish(std::string text, std::optional<std::string> error, std::string* err) {
  if (error) {
    // `err` may be null; the caller then learns of the failure from the nullopt alone.
    if (err) *err = std::move(*error);
    return std::nullopt;
  }
  return text;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // Copy the run of bytes that need no escape in one go.
    std::size_t j = i;
    while (j < text.size()) {
      const unsigned char c = static_cast<unsigned char>(text[j]);
      // Bytes from 0x80 up stop the run as well, because they must be checked as UTF-8 before they
      // are copied.
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') break;
      ++j;
    }
    out.append(text.data() + i, j - i);
    i = j;
    if (i >= text.size()) break;

    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:  // other control characters and < > &
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
          break;
      }
      ++i;
      continue;
    }
    const std::size_t n = utf8Length(text, i);
    if (n == 0) {
      out += "\\ufffd";  // one per byte that does not start a valid sequence
      // Stepping one byte, not a whole supposed sequence, keeps a valid character that directly
      // follows a bad byte.
      ++i;
      continue;
    }
    // U+2028 and U+2029 (E2 80 A8/A9) end a line in JavaScript.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
      // The 0xFE mask ignores the lowest bit, so the test above lets both A8 and A9 through; the
      // last byte tells them apart here.
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(text.data() + i, n);
    }
    i += n;
  }
  out += '"';
}

bool appendJsonFloat(std::string& out, double v) {
  if (!std::isfinite(v)) return false;
  const double a = std::fabs(v);
  char buf[32];
  // Zero is excluded because it would otherwise count as below 1e-6. The range is tested on the
  // magnitude, but `v` itself is written, so the sign is kept.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    // The exponent has no leading zero: 1e-07 is written 1e-7.
    const std::size_t e = s.find('e');
    // Copies up to and including the exponent's sign, which to_chars writes for both directions.
    // For "1e-07", `e` is 1, so "1e-" is copied; `k` then starts at 3, skips the '0' and leaves
    // "7". For "1e+21" nothing is skipped and the plus sign stays.
    out.append(s.substr(0, e + 2));
    std::size_t k = e + 2;
    while (k + 1 < s.size() && s[k] == '0') ++k;
    out.append(s.substr(k));
  } else {
    out += shortestPlain(v);
  }
  return true;
}

std::optional<std::string> toJson(const SellItem& v, std::string* err) {
  std::string out;
  std::optional<std::string> error;
  writeSellItem(out, v, error);
  return finish(std::move(out), std::move(error), err);
}

std::optional<std::string> toJson(const ItemInfo& v, std::string* err) {
  std::string out;
  std::optional<std::string> error;
  writeItemInfo(out, v, error);
  return finish(std::move(out), std::move(error), err);
}

// One `error` is shared by the whole list, so a single bad float in one item fails the entire
// body. An empty list gives {"items":[]}.
std::optional<std::string> toJson(const SellOrders& v, std::string* err) {
  std::string out;
  std::optional<std::string> error;
  out += "{\"items\":[";
  for (std::size_t i = 0; i < v.Items.size(); ++i) {
    if (i > 0) out += ',';
    writeSellItem(out, v.Items[i], error);
  }
  out += "]}";
  return finish(std::move(out), std::move(error), err);
}

std::optional<std::string> toJson(const onSellItem& v, std::string* err) {
  std::string out;
  std::optional<std::string> error;
  out += '{';
  appendKey(out, "gameId");
  appendJsonString(out, v.GameID);
  out += ',';
  appendKey(out, "itemInfos");
  out += '[';
  for (std::size_t i = 0; i < v.ItemInfos.size(); ++i) {
    if (i > 0) out += ',';
    // Writing goes on after a failed item; finish discards the text at the end.
    writeItemInfo(out, v.ItemInfos[i], error);
  }
  out += "],";
  appendKey(out, "key");
  appendJsonString(out, v.Key);
  out += '}';
  return finish(std::move(out), std::move(error), err);
}
