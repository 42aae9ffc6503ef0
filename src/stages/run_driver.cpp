// The run driver: start-up, the stages in their fixed order, the summary line. Also the SteamID
// cross-check, which needs nothing but the two identities in the run state.
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "core/console.h"
#include "core/deploy.h"
#include "core/local_time.h"
#include "core/log.h"
#include "os/platform.h"
#include "stages/buff_sale.h"
#include "stages/buff_session.h"
#include "stages/change_market.h"
#include "stages/check_buff.h"
#include "stages/check_uu.h"
#include "stages/config.h"
#include "stages/init.h"
#include "stages/inventory.h"
#include "stages/notifications.h"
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
  waitExit(Outcome::SteamIdMismatch);
}

std::string summaryLine() {
  const RunState& s = state();
  return deployment().buffHost +
         fmt::format("上一共有{}个饰品,价值{:.2f}元，对应悠悠有品上架和改价成功的饰品总数量:{}，折合人民币{:.2f}元",
                     s.buffOnSaleCount, s.buffOnSaleTotal, s.successCount, s.matchedValue);
}

namespace {

constexpr const char* kLockFile = "shopmirror.lock";

// Ctrl+C, a signal or a closed window, on a thread of its own: the report says what became of every
// row, the log says why the run ended, and the process ends.
void onInterrupted(std::string_view what, int exitCode) {
  reportInterrupted(what);
  logger().error().str("reason", what).msg("interrupted");
  platform::exitProcess(exitCode);
}

// One run in this folder at a time: the operating system holds the lock for the life of the process,
// so a run that crashed or was killed never leaves a stale one.
void lockFolder(bool unattended) {
  const auto locked = platform::lockFile(kLockFile);
  if (locked) return;
  switch (locked.error().status) {
    case platform::Status::AlreadyExists: {
      const std::string& holder = locked.error().text;
      const bool knownId = !holder.empty() && holder.find_first_not_of("0123456789") == std::string::npos;
      say(knownId
              ? fmt::format("另一个程序（进程号 {}）正在这个文件夹里运行，本次不运行，以免两边同时改价和上架", holder)
              : std::string("另一个程序正在这个文件夹里运行，本次不运行，以免两边同时改价和上架"));
      if (!unattended) waitExit(Outcome::FolderBusy);
      logger()
          .info()
          .i64("code", exitCodeOf(Outcome::FolderBusy))
          .str("outcome", outcomeWords(Outcome::FolderBusy))
          .msg("exit");
      platform::exitProcess(exitCodeOf(Outcome::FolderBusy));
    }
    default:
      // A folder where no file can be made: the run fails at its report or its log soon enough, and
      // a lock is no reason to stop it before.
      logger().error().str("error", locked.error().text).msg("lock error");
      return;
  }
}

// The stages of one run, in their order, and the summary line.
void runStages() {
  readConfig();
  // --notify-test checks the notification targets and ends here: no market is asked anything.
  if (state().notifyTest) platform::exitProcess(notifyTest());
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
}

// One whole run from a fresh state, with its own report. A stop that goes back to the driver ends
// it; the attended stop ends the process inside.
Outcome runOnce(bool dayFolder) {
  resetState();
  openReport(std::time(nullptr), dayFolder);
  Outcome outcome = Outcome::Done;
  try {
    runStages();
    outcome = state().outcome;
  } catch (const RunStopped& stop) {
    outcome = stop.outcome;
  }
  notifyRun(outcome);
  closeReport();
  return outcome;
}

// Whether a line (or the end of input) arrived on standard input: read by one thread for the whole
// life of the rounds, so that Enter between two rounds ends the program.
class EnterWatch {
 public:
  void start() {
    std::thread([this] {
      platform::readStdinLine();
      std::lock_guard<std::mutex> hold(lock_);
      pressed_ = true;
      changed_.notify_all();
    }).detach();
  }
  // Waits until `until` or Enter; true for Enter.
  bool waitUntil(std::chrono::steady_clock::time_point until) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_until(hold, until, [this] { return pressed_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool pressed_ = false;
};

std::string localClock(std::chrono::system_clock::time_point t) {
  return formatTime(localTimeOf(std::chrono::system_clock::to_time_t(t)), kClockTime);
}

void logExit(Outcome outcome) {
  logger().info().i64("code", exitCodeOf(outcome)).str("outcome", outcomeWords(outcome)).msg("exit");
}

// Rounds: each one a whole run; the next starts `every` after this one started, plus up to a tenth
// of it at random (markets notice requests that arrive on the second), never before this one ended.
int runRounds(Outcome first, std::chrono::steady_clock::time_point firstStart, bool unattended) {
  setStopsReturnToDriver(true);
  platform::keepSystemAwake(true);
  EnterWatch enter;
  if (!unattended) enter.start();
  std::mt19937_64 random{std::random_device{}()};
  Outcome outcome = first;
  auto started = firstStart;
  std::int64_t every = state().everySeconds;
  for (std::int64_t round = 1;; ++round) {
    logger()
        .info()
        .i64("round", round)
        .i64("code", exitCodeOf(outcome))
        .str("outcome", outcomeWords(outcome))
        .msg("round");
    const std::int64_t jitterMs =
        std::uniform_int_distribution<std::int64_t>(0, every * 100)(random);  // up to every / 10 seconds
    auto next = started + std::chrono::seconds(every) + std::chrono::milliseconds(jitterMs);
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;
    const auto nextWall =
        std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(next - now);
    sayf("第{}轮结束：{}。下一轮将在{}开始{}", round, outcomeWords(outcome), localClock(nextWall),
         unattended ? "" : "，按回车结束程序");
    if (unattended) {
      std::this_thread::sleep_until(next);
    } else if (enter.waitUntil(next)) {
      break;
    }
    started = std::chrono::steady_clock::now();
    outcome = runOnce(true);
    // A round whose config.txt no longer names the time keeps the last one.
    if (state().everySeconds > 0) every = state().everySeconds;
  }
  platform::keepSystemAwake(false);
  logExit(outcome);
  return exitCodeOf(outcome);
}

}  // namespace

int runDriver(int argc, char** argv) {
  installFaultReporters();
  setCommandLine(argc, argv);
  const std::string programName = argc > 0 ? argv[0] : "shopmirror";
  const CommandLine options =
      parseCommandLine(commandLine().empty() ? std::vector<std::string>{programName} : commandLine());
  const bool unattended = options.outcome == CommandLine::Outcome::Run && options.noWait;
  platform::onInterrupt(onInterrupted);
  startUp(programName, unattended);
  exitOnHelpOrError(options, programName);
  lockFolder(unattended);
  setStopsReturnToDriver(unattended);

  const auto started = std::chrono::steady_clock::now();
  const Outcome first = runOnce(false);
  int code = kExitDone;
  if (state().everySeconds > 0) {
    code = runRounds(first, started, unattended);
  } else if (unattended) {
    logExit(first);
    code = exitCodeOf(first);
  }
  platform::restoreConsoleInputMode();
  return code;
}
