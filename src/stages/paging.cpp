// The page walker: the requests for the pages of a paged list and the rules that end the paging.
#include "stages/paging.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/console.h"
#include "core/pause.h"
#include "run/stop.h"

namespace {

// Announces the page, asks for it, and stops the run with the list's failure prefix and the error
// when no reply arrives. Returns the reply, whose status may still be an error (after any retries).
MarketReply fetchPage(MarketSession& session, const PagedList& list, std::int64_t page) {
  sayRaw(formatChecked(list.announceFormat, page));
  MarketReply reply = session.newCall().perform("GET", session.origin() + list.pagePath(page));
  if (reply.error) {
    const std::string line = fmt::format("{}{}", list.failurePrefix, *reply.error);
    sayRaw(line);
    stopRun(list.unreachable, shownLine(line));
  }
  return reply;
}

// The pages a list of `total` items needs, plus kPageMargin. A page holds the items asked for, or
// fewer when the first page brought fewer (a market may serve smaller pages than asked for, and such
// a list is still read whole). A total of 0 or less needs no page: the count ends the paging anyway.
std::int64_t pagesAllowed(std::int64_t total, std::int64_t pageSize, std::int64_t firstPageItems) {
  if (firstPageItems > 0 && firstPageItems < pageSize) pageSize = firstPageItems;
  if (total <= 0 || pageSize <= 0) return kPageMargin;
  const std::int64_t needed = (total - 1) / pageSize + 1;
  return needed > std::numeric_limits<std::int64_t>::max() - kPageMargin ? needed : needed + kPageMargin;
}

}  // namespace

Outcome walkPages(MarketSession& session, const PagedList& list, std::int64_t interval, const PageTaker& takePage) {
  std::int64_t seen = 0;     // items of all pages so far, new or not
  std::int64_t allowed = 0;  // set by the first page's total
  Outcome came = Outcome::Done;
  for (std::int64_t page = 1;; ++page) {
    const MarketReply reply = fetchPage(session, list, page);
    // An error status is read as it is, but is no readable answer.
    if (reply.status && *reply.status >= 400) came = worseOf(came, list.unreachable);
    const JsonValue root = jsonRoot(reply.body);
    const JsonValue totalValue = root.get(list.totalField);
    // A page without its total is not the list: it ends the paging, and the market was not readable.
    if (totalValue.kind() == JsonValue::Kind::None) came = worseOf(came, list.unreachable);
    const std::int64_t total = readInt(totalValue);
    const std::vector<JsonValue> items = readList(root.get(list.itemsField));
    if (page == 1)
      allowed = std::min(kMaxPages, pagesAllowed(total, list.pageSize, static_cast<std::int64_t>(items.size())));
    const bool anyNew = takePage(items);
    seen += static_cast<std::int64_t>(items.size());
    if (seen >= total || items.empty() || !anyNew) break;
    if (page >= allowed) {
      sayf("市场返回的总数与实际页数不符，已读取{}页，停止翻页", page);
      // The last page still brought new items under a total that names more: the rest of the list
      // was never read, so the run is no full success.
      came = worseOf(came, Outcome::ListReadInPart);
      break;
    }
    session.pause(intervalPause(interval));
  }
  return came;
}
