// The page walker: the requests for the pages of a paged list and the rules that end the paging.
#include "stages/paging.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/console.h"
#include "core/pause.h"
#include "run/stop.h"

namespace {

// Announces the page (with the list's page count when `pages` is above 0), asks for it, and stops the
// run with the list's failure prefix and the error when no reply arrives. Returns the reply, whose
// status may still be an error (after any retries).
MarketReply fetchPage(MarketSession& session, const PagedList& list, std::int64_t page, std::int64_t pages) {
  std::string announce = formatChecked(list.announceFormat, page);
  if (pages > 0) {
    const bool lineEnd = !announce.empty() && announce.back() == '\n';
    if (lineEnd) announce.pop_back();
    announce += fmt::format("（共{}页）", pages);
    if (lineEnd) announce += '\n';
  }
  sayRaw(announce);
  MarketReply reply = session.newCall().perform("GET", session.origin() + list.pagePath(page));
  if (reply.error) {
    const std::string line = fmt::format("{}{}", list.failurePrefix, *reply.error);
    sayRaw(line);
    stopRun(list.unreachable, shownLine(line));
  }
  return reply;
}

// The pages a list of `total` items fills, 0 when unknown. A page holds the items asked
// for, or fewer when the first page brought fewer (a market may serve smaller pages than asked for,
// and such a list is still read whole).
std::int64_t pagesOf(std::int64_t total, std::int64_t pageSize, std::int64_t firstPageItems) {
  if (firstPageItems > 0 && firstPageItems < pageSize) pageSize = firstPageItems;
  if (total <= 0 || pageSize <= 0) return 0;
  return (total - 1) / pageSize + 1;
}

// The pages a list of `total` items needs, plus kPageMargin. A total of 0 or less needs no page: the
// count ends the paging anyway.
std::int64_t pagesAllowed(std::int64_t total, std::int64_t pageSize, std::int64_t firstPageItems) {
  const std::int64_t needed = pagesOf(total, pageSize, firstPageItems);
  return needed > std::numeric_limits<std::int64_t>::max() - kPageMargin ? needed : needed + kPageMargin;
}

}  // namespace

Outcome walkPages(MarketSession& session, const PagedList& list, std::int64_t interval, const PageTaker& takePage) {
  std::int64_t seen = 0;     // items of all pages so far, new or not
  std::int64_t allowed = 0;  // set by the first page's total
  Outcome came = Outcome::Done;
  std::int64_t firstPageItems = 0;
  std::int64_t pages = 0;  // as the last page's total counts them, for the seller's console
  for (std::int64_t page = 1;; ++page) {
    const MarketReply reply = fetchPage(session, list, page, list.showPageCount ? pages : 0);
    // An error status is read as it is, but is no readable answer.
    if (reply.status && *reply.status >= 400) came = worseOf(came, list.unreachable);
    const JsonValue root = jsonRoot(reply.body);
    const JsonValue totalValue = root.get(list.totalField);
    // A page without its total is not the list: it ends the paging, and the market was not readable.
    if (totalValue.kind() == JsonValue::Kind::None) came = worseOf(came, list.unreachable);
    const std::int64_t total = readInt(totalValue);
    const std::vector<JsonValue> items = readList(root.get(list.itemsField));
    if (page == 1) {
      firstPageItems = static_cast<std::int64_t>(items.size());
      allowed = std::min(kMaxPages, pagesAllowed(total, list.pageSize, firstPageItems));
    }
    pages = pagesOf(total, list.pageSize, firstPageItems);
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
