/*
 * Paces the batches, gates them by quota and turns a market reply into log events, message text or
 * a stopped run. The pause and the gate read the shared run state at each call, so they follow its
 * current values. failBatch doesn't return, so its output and log event come before waitExit.
 */
#include "pricing_common.h"

#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "console.h"
#include "json_read.h"
#include "log.h"
#include "run_state.h"
#include "util.h"
#include "youpin_api.h"

void pauseInterval() {
  using std::chrono::nanoseconds;
  constexpr std::int64_t kPerSecond = 1'000'000'000;
  constexpr std::int64_t kMaxSeconds = std::numeric_limits<nanoseconds::rep>::max() / kPerSecond;
  std::int64_t seconds = state().interval;
  if (seconds < 0) seconds = 0;
  // Clamping has to come before the multiplication, which would otherwise overflow: with a 64-bit
  // count the limit is 9223372036 seconds.
  if (seconds > kMaxSeconds) seconds = kMaxSeconds;
  sleepFor(nanoseconds(seconds * kPerSecond));
}

bool quotaReached() {
  const RunState& s = state();
  if (s.quotaCount < s.maxCount) return false;
  sayf("已超过设置的最大上架或改价数量:{}\n", s.maxCount);
  return true;
}

void logBatchResponse(const MarketReply& reply) {
  logger().info().str("respStr", reply.body).msg("response");
}

void logBatchCount(std::size_t idx, std::int64_t okCount) {
  logger().info().i64("idx", static_cast<std::int64_t>(idx)).i64("okCount", okCount).msg("okCount");
}

std::string batchMsg(const MarketReply& reply) { return readString(jsonGet(reply.body, youpin::kMsg)); }

void failBatch(const MarketReply& reply) {
  say("协议版上架失败，原因可能是账号配置不当或悠悠服务器故障");
  sayf("错误内容:{} 消息:{}\n", reply.body, readString(jsonGet(reply.body, youpin::kError)));
  logger().error().str("resp", reply.body).msg("on market error");
  say("请先手动上架一个饰品，确认手动上架没有问题再尝试自动上架");
  waitExit();
}
