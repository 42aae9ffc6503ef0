// The page walker: the requests for the pages of a paged list and the rules that end the paging.
#include "paging.h"

#include <fmt/format.h>

#include "batches.h"
#include "console.h"
#include "util.h"

namespace {

// Announces the page, asks for it, and stops the run with the list's failure prefix and the error
// when no reply arrives. Returns the reply's root value, a view into `body`, which receives the text.
JsonValue fetchPage(const PagedList& list, std::int64_t page, std::string& body) {
  sayRaw(fmt::format(fmt::runtime(list.announceFormat), page));
  MarketReply reply = list.session->newCall().perform("GET", list.pageUrl(page));
  if (reply.error) {
    sayRaw(fmt::format("{}{}", list.failurePrefix, *reply.error));
    waitExit();
  }
  body = std::move(reply.body);
  return jsonRoot(body);
}

}  // namespace

void walkPages(const PagedList& list, const PageTaker& takePage) {
  std::int64_t seen = 0;  // items of all pages so far, new or not
  for (std::int64_t page = 1;; ++page) {
    std::string body;
    const JsonValue root = fetchPage(list, page, body);
    const std::int64_t total = readInt(root.get(list.totalField));
    const std::vector<JsonValue> items = readList(root.get(list.itemsField));
    const bool anyNew = takePage(items);
    seen += static_cast<std::int64_t>(items.size());
    if (seen >= total || items.empty() || !anyNew) break;
    pauseInterval();
  }
}
