// The run driver: start-up, the stages in their fixed order, the summary line. Also the SteamID
// cross-check, which needs nothing but the two identities in the run state.
#include <ctime>

#include <fmt/format.h>

#include "core/console.h"
#include "core/deploy.h"
#include "core/log.h"
#include "stages/buff_sale.h"
#include "stages/buff_session.h"
#include "stages/change_market.h"
#include "stages/check_buff.h"
#include "stages/check_uu.h"
#include "stages/config.h"
#include "stages/init.h"
#include "stages/inventory.h"
#include "stages/on_market.h"
#include "stages/preview.h"
#include "stages/run_driver.h"
#include "stages/run_report.h"
#include "stages/run_state.h"
#include "stages/stop.h"

void checkSteamID() {
  const RunState& s = state();
  if (s.buffSteamID == s.uuSteamID) {
    sayf("buff与悠悠有品 SteamID:{}两者一致", oneLine(s.buffSteamID));
    return;
  }
  sayf("buff与悠悠有品 SteamID两者不一致 buff SteamID:{} 悠悠有品SteamID:{}", oneLine(s.buffSteamID),
       oneLine(s.uuSteamID));
  waitExit();
}

std::string summaryLine() {
  const RunState& s = state();
  return deployment().buffHost +
         fmt::format("上一共有{}个饰品,价值{:.2f}元，对应悠悠有品上架和改价成功的饰品总数量:{}，折合人民币{:.2f}元",
                     s.buffOnSaleCount, s.buffOnSaleTotal, s.successCount, s.matchedValue);
}

int runDriver(int argc, char** argv) {
  installFaultReporters();
  setCommandLine(argc, argv);
  startUp(argc > 0 ? argv[0] : "shopmirror");
  openReport(std::time(nullptr));

  readConfig();
  setBuffClient();
  checkBuff();
  setUUClient();
  checkYoupin();
  checkSteamID();
  getKey();
  getBuffOnSell();
  uuInventory();
  if (state().preview) showPlan();
  changeMarket();
  onMarket();
  finishReport();

  std::string line = summaryLine();
  say(line);
  logger().info().str("successInfo", line).msg("successInfo");
  return kExitDone;
}
