// The one page walker of the paged reads (Buff's orders on sale, the Youpin inventory): it asks for
// pages 1, 2, ... and owns when the paging ends and the pause between pages; a stage only takes each
// page's items.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "market/market_client.h"
#include "run/outcome.h"
#include "text/json_read.h"

// One paged list of a market.
struct PagedList {
  std::string (*pagePath)(std::int64_t page);       // a page's path after the session's origin, from 1
  fmt::format_string<std::int64_t> announceFormat;  // printed before each request, "{}" the page number
  std::string_view failurePrefix;                   // printed before the error when a page gets no reply
  std::string_view totalField;                      // the reply's count of the whole list
  std::string_view itemsField;                      // the reply's items of one page
  std::int64_t pageSize;                            // the items a page holds, as the address asks for them
  // How the run ends when the market does not answer; and how the caller marks it when the market
  // answers a page with an error status or without the total: the list is read as it is (so such a
  // page ends the paging), but the run's outcome says that the market was not readable.
  Outcome unreachable;
  // The seller's console (verbose): each page's line, from the second on, says how many pages the
  // list has ("（共21页）"), as the last page read counts them.
  bool showPageCount = false;
};

// Pages read past those the first page's total needs before the paging ends regardless: room for a
// list that grows while it is read.
inline constexpr std::int64_t kPageMargin = 2;
// The most pages any list is read to, whatever its total: a market that claims a huge total on its
// first page and brings new items on every page would otherwise be paged until memory runs out. A
// seller's Steam inventory, and so the orders and items of both lists, is far smaller than 2000
// pages of 100 (the benchmark's shop of 100,000 items is 1,000 pages).
inline constexpr std::int64_t kMaxPages = 2000;

// Takes one page's items (views into the page's reply, valid during the call) and answers whether
// any of them is new, that is not already brought by an earlier page.
using PageTaker = std::function<bool(const std::vector<JsonValue>& items)>;

// Reads `list` through `session` page by page, each page's items to `takePage`. The paging ends after a page
// - when the items of all pages so far reach the total that page names,
// - without items, even below the total: the list shrank between two requests, and further pages
//   would only repeat the empty answer,
// - with nothing new: a market that claims a huge total and repeats itself would be paged for ever,
// - that is the last the first page's total allows (the pages it needs, plus kPageMargin): a market
//   that brings new items on every page under ever larger totals would be paged for ever too; and
//   in any case after kMaxPages. Only these ends are said on the console, being no end of a
//   well-formed list, and they mark the list as cut off (Outcome::ListReadInPart).
// Between two pages, and only there, the session pauses `interval` seconds. A page without a reply
// stops the run with list.unreachable. Returns what the list came to, for the caller to mark the run with:
// list.unreachable when a page had an error status or no total, ListReadInPart when the list was cut
// off, the worse of them when both; Done when the whole list was read.
Outcome walkPages(MarketSession& session, const PagedList& list, std::int64_t interval, const PageTaker& takePage);
