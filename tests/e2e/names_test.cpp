// A program folder, program name or argument with Chinese characters, as many sellers' desktops and
// user folders have them: the program must start, name its log after itself and quote such text
// exactly. On Linux these are plain bytes; the same tests run the Windows executable under Wine,
// where they cover the wide command line and the wide file functions.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "market_process.h"
#include "process.h"
#include "shop_scenario.h"
#include "stages/config.h"
#include "test_paths.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const char* kFolder = "工具 目录";
const char* kName = "商品同步";

// One item to list (12.5 * 0.97 -> 12.13) and one to re-price (100 * 0.97 -> 97).
std::string shop() { return scenario({{1001, "12.5"}, {1003, "100", 10, 9003, "出售中"}}); }

class Names : public ::testing::Test {
 protected:
  ScratchDir dir{"names", kFolder};
  fs::path exe = dir.copyBinary(shopmirrorBinary(), kName + executableSuffix());
  std::optional<FakeMarketProcess> market;
  std::string caBundle;  // instead of the market's own file when set

  void startMarket() {
    market.emplace(fakeMarketBinary(), dir.tmpDir() / "market", shop());
    writeSessionExports(dir);
  }

  RunResult run(std::vector<std::string> args = {}) {
    RunOptions o;
    o.args = std::move(args);
    if (market) o.env = market->env();
    if (!caBundle.empty()) o.env["SHOPMIRROR_CA_BUNDLE"] = caBundle;
    o.env["TMPDIR"] = dir.tmpDir().string();
    o.unsetEnv = {"HTTPS_PROXY", "https_proxy", "UNDO_PANICLOG"};
    return runProgram(exe, o);
  }

  // The log is named after the program as invoked ("./商品同步" on Linux, the full path under Wine).
  std::string logName() const { return exe.filename().string() + ".log"; }
};

}  // namespace

TEST_F(Names, CompleteRunFromAChineseFolderWithASpaceUnderAChineseName) {
  startMarket();
  dir.write("config.txt", "interval: 0\nratio: 0.97\nmaxCount: 500\n");
  // The trusted CA too lies in the Chinese folder under a Chinese name.
  fs::copy_file(market->env().at("SHOPMIRROR_CA_BUNDLE"), dir.path() / fs::u8path("证书.pem"));
  caBundle = (dir.path() / fs::u8path("证书.pem")).string();
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(r.prompted()) << r.out;
  auto lines = splitLines(r.out);
  ASSERT_FALSE(lines.empty()) << r.err;
  EXPECT_EQ(lines.back(),
            market->origin().substr(8) +
                "上一共有2个饰品,价值112.50元，对应悠悠有品上架和改价成功的饰品总数量:2，折合人民币109.13元");

  int sells = 0, changes = 0;
  for (const auto& req : market->requests()) {
    if (req.target.rfind("/api/commodity/Inventory/SellInventoryWithLease", 0) == 0) ++sells;
    if (req.target.rfind("/api/commodity/Commodity/PriceChangeWithLease", 0) == 0) ++changes;
  }
  EXPECT_EQ(sells, 1);
  EXPECT_EQ(changes, 1);

  // The log beside the program, under the program's own (Chinese) name; crash.log beside it, empty.
  auto log = readLines(dir.path() / logName());
  ASSERT_FALSE(log.empty()) << "no " << logName();
  EXPECT_NE(log.back().find("successInfo"), std::string::npos) << log.back();
  EXPECT_TRUE(dir.exists("crash.log"));
  EXPECT_EQ(dir.read("crash.log"), "");
}

TEST_F(Names, ConfigNotFoundNamesTheChineseFolderExactly) {
  RunResult r = run();
  EXPECT_EQ(r.exitCode, 0);
  auto lines = splitLines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out << r.err;
  // The folder exactly, quoted as Go's %q quotes it: the Chinese characters and the space as they
  // are, a backslash doubled.
  std::string folder;
  for (char c : pathAsProgramSees(fs::canonical(dir.path())))
    folder += c == '\\' ? std::string("\\\\") : std::string(1, c);
  EXPECT_EQ(lines[0], "解析配置文件出错，错误原因: Config File \"config.txt\" Not Found in \"[" + folder + "]\"");
  EXPECT_EQ(lines[1], kPrompt);
  EXPECT_FALSE(readLines(dir.path() / logName()).empty());
}

TEST_F(Names, AChineseMaxCountIsQuotedExactly) {
  RunResult r = run({"--maxCount", "五"});
  EXPECT_EQ(r.exitCode, 2);
  const std::string error = R"(invalid argument "五" for "--maxCount" flag: invalid syntax)";
  EXPECT_EQ(r.out, error + "\n");
  EXPECT_EQ(r.err, error + "\n" + usageText(invokedAs(exe)));
}
