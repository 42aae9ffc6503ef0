#include "market/youpin_api.h"

#include <charconv>

#include <fmt/format.h>

#include "text/text.h"

namespace youpin {

std::string detectionKeyPath(std::string_view userId) {
  return fmt::format("/api/youpin/detect/detection/1/{}/0/app", userId);
}

std::string inventoryListPath(std::int64_t pageIndex, std::int64_t pageSize) {
  return fmt::format(
      "/api/commodity/Inventory/GetUserInventoryList?GameId=730&TagsId=&PageIndex={}&PageSize={}"
      "&IsRefresh=true&CommodityName=&closeMessage=true",
      pageIndex, pageSize);
}

}  // namespace youpin

// The count of a partial listing success: the digits of the leftmost "成功<digits>件" in a reply's
// message. The pattern is fixed, so a small matcher over the UTF-8 bytes does the work of a regular
// expression: 成功 and 件 are fixed byte sequences and the digits are ASCII only.
namespace {

constexpr std::string_view kBefore = "成功";
constexpr std::string_view kAfter = "件";

}  // namespace

std::int64_t getSuccessCount(std::string_view msg) {
  for (std::size_t at = msg.find(kBefore); at != std::string_view::npos; at = msg.find(kBefore, at + 1)) {
    const std::size_t first = at + kBefore.size();
    std::size_t end = first;
    while (end < msg.size() && isDigit(msg[end])) ++end;
    if (end == first || msg.substr(end, kAfter.size()) != kAfter) continue;
    // Read in decimal, leading zeros included (成功010件 is 10 items); a run too long for a signed
    // 64-bit integer reads as 0.
    std::int64_t count = 0;
    const auto r = std::from_chars(msg.data() + first, msg.data() + end, count);
    return r.ec == std::errc() ? count : 0;
  }
  return 0;
}

namespace {

// Digits that read as the number 0 (leading zeros and all).
bool allZeros(std::string_view digits) { return digits.find_first_not_of('0') == std::string_view::npos; }

}  // namespace

bool namesNoneDone(std::string_view msg) {
  bool named = false;
  // "成功<digits>件"
  for (std::size_t at = msg.find(kBefore); at != std::string_view::npos; at = msg.find(kBefore, at + 1)) {
    const std::size_t first = at + kBefore.size();
    std::size_t end = first;
    while (end < msg.size() && isDigit(msg[end])) ++end;
    if (end == first || msg.substr(end, kAfter.size()) != kAfter) continue;
    if (!allZeros(msg.substr(first, end - first))) return false;
    named = true;
  }
  // "<digits>件成功", "<digits>件改价成功", "<digits>件上架成功"
  for (std::size_t at = msg.find(kAfter); at != std::string_view::npos; at = msg.find(kAfter, at + 1)) {
    std::size_t first = at;
    while (first > 0 && isDigit(msg[first - 1])) --first;
    if (first == at) continue;
    std::string_view rest = msg.substr(at + kAfter.size());
    for (std::string_view verb : {"改价", "上架"}) {
      if (!rest.starts_with(verb)) continue;
      rest.remove_prefix(verb.size());
      break;
    }
    if (!rest.starts_with(kBefore)) continue;
    if (!allZeros(msg.substr(first, at - first))) return false;
    named = true;
  }
  return named;
}
