// The count read from a partial listing success.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "market/youpin_api.h"

namespace {

struct CountCase {
  std::string msg;
  std::int64_t count;
};

TEST(SuccessCount, ReadsTheLeftmostMatchInDecimal) {
  const CountCase cases[] = {
      {"成功12件", 12},
      {"库存不存在，成功3件，失败47件", 3},
      {"成功010件", 10},  // leading zeros are decimal, not octal
      {"成功08件", 8},
      {"成功019件", 19},
      {"成功0件", 0},
      {"成功5件,成功6件", 5},
      {"上架成功，成功x件，成功7件", 7},  // an earlier 成功 that does not match is passed over
      {"成功成功4件", 4},
      {std::string(1, '\0') + "成功2件", 2},
      {"成功9223372036854775807件", std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg);
    EXPECT_EQ(getSuccessCount(c.msg), c.count);
  }
}

TEST(SuccessCount, NoReadableCountIsZero) {
  for (const char* msg : {"", "成功", "上架成功", "成功件", "成功 12件", "成功12 件", "成功12个", "成功-3件",
                          "成功+3件", "成功１２件", "成12件", "功12件", "成功12", "成功12\xE4\xBB",
                          "成功9223372036854775808件", "成功99999999999999999999999999件"}) {
    SCOPED_TRACE(msg);
    EXPECT_EQ(getSuccessCount(msg), 0);
  }
}

// What a partial success says when it names no item done: the batch changed nothing on the market.
TEST(SuccessCount, AMessageNamesNoneDoneOnlyWhenEveryCountItNamesIsZero) {
  const struct {
    const char* msg;
    bool none;
  } cases[] = {
      {"1件库存不存在，0件改价成功", true},
      {"部分饰品库存不存在，改价成功0件", true},
      {"库存不存在，成功00件，失败3件", true},
      {"2件库存不存在，0件上架成功", true},
      {"库存不存在，0件成功", true},
      {"库存不存在，成功0件，0件改价成功", true},
      {"1件库存不存在，1件改价成功", false},
      {"部分饰品库存不存在，改价成功1件", false},
      {"库存不存在，成功0件，2件改价成功", false},  // counts that disagree: some may be done
      {"库存不存在，成功99999999999999999999件", false},
      {"库存不存在", false},  // no count: unknown, not none
      {"0件库存不存在", false},
      {"库存不存在，成功件", false},
      {"库存不存在，件改价成功", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg);
    EXPECT_EQ(namesNoneDone(c.msg), c.none);
  }
}

}  // namespace
