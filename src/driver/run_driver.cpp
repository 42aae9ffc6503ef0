// The run driver: start-up, the stages in their fixed order, the summary line, rounds, and the end of
// every stop.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <tl/expected.hpp>

#include "core/console.h"
#include "core/deploy.h"
#include "core/local_time.h"
#include "core/log.h"
#include "driver/init.h"
#include "driver/notifications.h"
#include "driver/run.h"
#include "driver/run_driver.h"
#include "os/platform.h"
#include "run/price_memory.h"
#include "run/run_report.h"
#include "run/stop.h"
#include "stages/buff_sale.h"
#include "stages/buff_session.h"
#include "stages/change_market.h"
#include "stages/check_buff.h"
#include "stages/check_uu.h"
#include "stages/config.h"
#include "stages/inventory.h"
#include "stages/off_market.h"
#include "stages/on_market.h"
#include "stages/preview.h"
#include "stages/steam_id.h"

std::int64_t nextRoundPeriods(std::int64_t periods, bool gotTooManyRequests) {
  return gotTooManyRequests ? std::min(periods * 2, kMaxRoundSlowDown) : 1;
}

std::string summaryLine(const Tally& s, const std::string& buffHost) {
  return buffHost +
         fmt::format("上一共有{}个饰品,价值{:.2f}元，对应悠悠有品上架和改价成功的饰品总数量:{}，折合人民币{:.2f}元",
                     s.buffOnSaleCount, s.buffOnSaleTotal, s.successCount, s.matchedValue);
}

std::vector<std::string> breakdownLines(const Tally& t, const Settings& settings, const std::string& reportPath,
                                        const std::string& logPath) {
  std::vector<std::string> lines;
  lines.push_back("本次运行明细：");
  lines.push_back(fmt::format("  Buff在售：{}个，价值{:.2f}元", t.buffOnSaleCount, t.buffOnSaleTotal));
  lines.push_back(fmt::format("  在悠悠有品库存里匹配到：{}个", t.matchedCount));
  // A batch done in part names how many of its items were done, not which: their prices are in no sum.
  const char* partly = t.partlyItems > 0 ? "（不含只部分成功的批次）" : "";
  lines.push_back(fmt::format("  改价成功：{}个，新价格合计{:.2f}元{}", t.repricedOk, t.repricedValue, partly));
  lines.push_back(fmt::format("  上架成功：{}个，新价格合计{:.2f}元{}", t.listedOk, t.listedValue, partly));
  if (settings.onlyChanged) lines.push_back(fmt::format("  价格没变，没有改价（onlyChanged）：{}个", t.unchangedCount));
  if (settings.delistGone) {
    lines.push_back(fmt::format("  已下架（delistGone）：{}个", t.delistedOk));
    if (t.delistFailedItems > 0)
      lines.push_back(fmt::format("  下架失败或没有收到回复：{}个（仍在悠悠有品出售）", t.delistFailedItems));
    if (t.delistHeldByValve > 0)
      lines.push_back(fmt::format("  一次要下架的太多，没有下架：{}个（仍在悠悠有品出售）", t.delistHeldByValve));
  }
  const std::pair<std::int64_t, const char*> notDone[] = {
      {t.heldByStatus, "状态不能上架也不能改价（如冷却中）"},
      {t.heldByBadPrice, "新价格不是大于0的有效价格"},
      {t.heldByFloor, "新价格低于最低价格（minPrice）"},
      {t.heldByGuardCount, "比上次设置的价格跌得太多（maxDrop）"},
      {t.heldByQuota, "超过数量上限（maxCount）"},
      {t.failedItems, "所在批次失败或没有收到回复"},
      {t.heldByMemory, "价格记录无法写入，没有发送"},
  };
  std::int64_t notDoneCount = 0;
  for (const auto& [count, why] : notDone) notDoneCount += count;
  if (notDoneCount > 0) {
    lines.push_back(fmt::format("  匹配到但没有处理：{}个", notDoneCount));
    for (const auto& [count, why] : notDone)
      if (count > 0) lines.push_back(fmt::format("    {}：{}个", why, count));
  }
  if (t.partlyItems > 0)
    lines.push_back(
        fmt::format("  批次只部分成功：{}个（成功的件数已算在上面，是哪几件请到悠悠有品查看）", t.partlyItems));
  if (t.notOnBuffCount > 0)
    lines.push_back(fmt::format("  悠悠有品在售、Buff上已不在售：{}个（程序没有处理）", t.notOnBuffCount));
  if (t.notInYoupinCount > 0) lines.push_back(fmt::format("  Buff在售、悠悠有品库存里没有：{}个", t.notInYoupinCount));
  // The summary's value is that of the matches the quota counts, done or not.
  if (t.quotaCount > t.successCount)
    lines.push_back(fmt::format(
        "  上面一行的“折合人民币{:.2f}元”是计入数量上限的饰品按新价格的合计，其中也有没有处理的", t.matchedValue));
  lines.push_back(reportPath.empty() ? std::string("  运行报告：没有生成")
                                     : "  运行报告：" + platform::shownPath(reportPath));
  if (!logPath.empty()) lines.push_back("  日志：" + platform::shownPath(logPath));
  return lines;
}

std::string interruptLine(const InterruptedReport& found, std::string_view what) {
  static constexpr std::string_view kKind[] = {"改价", "上架", "", "", "下架", ""};
  const std::string batch = found.batch > 0
                                ? fmt::format("第{}批{}（{}个饰品）已经发出，没有等到回复，请到悠悠有品核对这一批",
                                              found.batch, kKind[static_cast<std::size_t>(found.list)], found.items)
                                : std::string("没有正在等待回复的批次");
  return fmt::format(
      "运行被中断（{}）：{}；{}", what, batch,
      found.path.empty() ? std::string("没有生成运行报告") : "运行报告：" + platform::shownPath(found.path));
}

bool waitsInOwnWindow(std::uint32_t consoleProcesses, bool startedByShell, bool verbose, bool unattended, bool rounds) {
  return verbose && !unattended && !rounds && consoleProcesses == 1 && startedByShell;
}

namespace {

constexpr const char* kLockFile = "shopmirror.lock";
// Why a round waits longer than its period.
constexpr const char* kSlowDownWhy = "市场要求放慢请求（429）";

[[noreturn]] void onTerminate() {
  std::string what = "unknown exception";
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      what = ex.what();
    } catch (...) {
    }
  } else {
    what = "terminate called without an active exception";
  }
  platform::writeCurrentStderr("panic: " + what + "\n");
  platform::exitProcess(kExitFailure);
}

extern "C" void onFatalSignal(int sig) {
  // Only async-signal-safe work here: a fixed text and the exit.
  const char* name = "fatal signal";
  switch (sig) {
    case SIGSEGV: name = "fatal error: segmentation violation\n"; break;
    case SIGABRT: name = "fatal error: abort\n"; break;
    case SIGFPE: name = "fatal error: floating-point exception\n"; break;
    case SIGILL: name = "fatal error: illegal instruction\n"; break;
    default: name = "fatal error: signal\n"; break;
  }
  platform::writeCurrentStderr(name);
  platform::exitProcess(kExitFailure);
}

// Ctrl+C, a signal or a closed window, on a thread of its own: the report says what became of every
// row, the log says why the run ended, and the process ends.
void onInterrupted(std::string_view what, int exitCode) {
  // The report is whole before the line that names it.
  const InterruptedReport found = interruptLiveReport(what);
  if (found.verbose) say(interruptLine(found, what));
  logger().error().str("reason", what).msg("interrupted");
  platform::exitProcess(exitCode);
}

void logExit(Outcome outcome) {
  logger().info().i64("code", exitCodeOf(outcome)).str("outcome", outcomeWords(outcome)).msg("exit");
}

// One run in this folder at a time: the operating system holds the lock for the life of the process,
// so a run that crashed or was killed never leaves a stale one. The line to say when another process
// holds it, or when the lock cannot be taken (a folder or a link of that name, a file that cannot be
// written; logged): without it a second run could send at the same time as this one.
tl::expected<void, std::string> lockFolder() {
  const auto locked = platform::lockFile(kLockFile);
  if (locked) return {};
  switch (locked.error().status) {
    case platform::Status::AlreadyExists: {
      const std::string& holder = locked.error().text;
      const bool knownId = !holder.empty() && holder.find_first_not_of("0123456789") == std::string::npos;
      return tl::unexpected(
          knownId
              ? fmt::format("另一个程序（进程号 {}）正在这个文件夹里运行，本次不运行，以免两边同时改价和上架", holder)
              : std::string("另一个程序正在这个文件夹里运行，本次不运行，以免两边同时改价和上架"));
    }
    default:
      logger().error().str("path", kLockFile).str("error", locked.error().text).msg("lock error");
      return tl::unexpected(fmt::format("无法锁定本文件夹（{}：{}），本次不运行，以免两个程序同时改价和上架", kLockFile,
                                        locked.error().text));
  }
}

// The options of a run's market sessions: the proxy config.txt names (none named: the environment's),
// the driver's pause.
SessionOptions marketSessions(const Settings& settings, const DriverOptions& options) {
  SessionOptions sessions;
  sessions.proxy = settings.proxy;
  sessions.pause = options.pause;
  return sessions;
}

// The stages of `run` after readConfig, in their order, and the summary line. Returns the stop that
// ends a preview; nullopt for a complete run. A stage's stop is thrown.
// `kept`: in rounds, the memory the previous round ended with.
std::optional<RunStopped> runStages(Run& run, const DriverOptions& options, const KeptMemory* kept) {
  const Settings& settings = run.settings;
  // A preview changes nothing, old reports included.
  if (!settings.preview) removeOldReports(settings.keepReportsDays, std::time(nullptr));
  setBuffClient(run.buffClient, run.deployment, settings.verbose);
  run.buffSteamID = checkBuff(run.buffClient, settings.verbose);
  run.uuToken = setUUClient(run.uuClient, run.deployment, settings.verbose);
  YoupinAccount account = checkYoupin(run.uuClient, run.deployment.uuUserOrigin, settings.verbose);
  run.uuUserID = std::move(account.uuUserID);
  run.uuSteamID = std::move(account.uuSteamID);
  checkSteamID(run.buffSteamID, run.uuSteamID);
  run.listingKey = getKey(run.uuClient, run.uuUserID, settings.verbose);
  BuffPrices buffPrices = getBuffOnSell(settings, run.buffClient, run.tally);
  run.priceMemory = loadPriceMemory(settings, options.priceMemoryToday != 0 ? options.priceMemoryToday : localToday(),
                                    std::time(nullptr), kept);
  run.matches = uuInventory(settings, run.uuClient, std::move(buffPrices), run.priceMemory, run.report, run.tally);
  if (settings.preview) return showPlan(settings, run.matches, run.tally, run.report);
  // The listings most likely to be bought twice go first.
  offMarket(settings, run.uuClient, run.matches, run.priceMemory, run.report, run.tally);
  changeMarket(settings, run.uuClient, run.matches.changeItems, run.priceMemory, run.report, run.tally);
  onMarket(settings, run.uuClient, run.matches.sellItems, run.listingKey, run.priceMemory, run.report, run.tally);
  run.report.finish();

  std::string line = summaryLine(run.tally, originHost(run.deployment.buffOrigin));
  say(line);
  logger().info().str("successInfo", line).msg("successInfo");
  if (settings.verbose)
    for (const std::string& l : breakdownLines(run.tally, settings, run.report.path(), logger().path())) say(l);
  return std::nullopt;
}

// What a series of rounds keeps from its last round whose config.txt could be used.
struct SeriesSettings {
  std::vector<NotifyTarget> notifyTargets;
  bool notifyAlways = false;
  std::optional<Proxy> proxy;  // the notification goes out as the rounds' requests did
};

// How one run ended.
struct RunEnd {
  Outcome outcome = Outcome::Done;
  std::optional<int> exitCode;        // the process ends now: an attended stop after its wait, --notify-test
  std::int64_t everySeconds = 0;      // the rounds the run's config.txt asks for
  std::int64_t heldByGuardCount = 0;  // the items the price guard held in the run
  std::int64_t unchangedCount = 0;    // the listings onlyChanged did not re-price in the run
  SeriesSettings series;              // the run's notification settings
  bool gotTooManyRequests = false;    // a market answered 429 at least once, a repeated attempt's too
  KeptMemory priceMemory;             // the run's price memory as the next round goes on from it
  bool verbose = false;               // the run's config.txt asks for the seller's console
};

// One whole run, made and dropped here, with its own report, for the markets of `deployment`. `attended`: someone is in
// front of the program and no round came before, so that a stop prompts. `problems` is what the series has told the
// seller so far (nothing yet for a first run). In rounds, `lastGood` is what a round whose config.txt cannot be used is
// told to the seller by, and `kept` the price memory the previous round ended with; `round` is its number in the series
// (0: the first run).
RunEnd runOnce(const CommandLine& commandLine, const Deployment& deployment, bool dayFolder, bool attended,
               const DriverOptions& options, ProblemWatch& problems, const SeriesSettings* lastGood = nullptr,
               const KeptMemory* kept = nullptr, std::int64_t round = 0) {
  const std::time_t start = std::time(nullptr);
  // config.txt is read before the run is made, so that the run makes its sessions once, through the
  // proxy it names; a stop of readConfig then ends with the run as any other stop does.
  // As the run found them: what readConfig logs does not count.
  const LogSizes logsAtStart = logSizes();
  Settings settings;
  std::optional<RunStopped> stop;
  try {
    readConfig(commandLine, settings, deployment.minEverySeconds, RunStart{round, start});
  } catch (RunStopped& stopped) {
    stop = std::move(stopped);
  }
  // Before the stages: the log moved aside ends with this run's config.txt events.
  if (!stop) boundLogs(settings.logMaxMiB, logsAtStart);
  const SessionOptions sessions = marketSessions(settings, options);
  Run run(start, dayFolder, std::move(settings), deployment, sessions);
  const LiveReport live(run.report, run.settings.verbose);
  auto ended = [&run](std::optional<int> exitCode) {
    return RunEnd{run.outcome,
                  exitCode,
                  run.settings.everySeconds,
                  run.tally.heldByGuardCount,
                  run.tally.unchangedCount,
                  SeriesSettings{run.settings.notifyTargets, run.settings.notifyAlways, run.settings.proxy},
                  run.buffClient.tooManyRequestsCount() + run.uuClient.tooManyRequestsCount() > 0,
                  keepForNextRound(run.priceMemory),
                  run.settings.verbose};
  };
  if (!stop) {
    try {
      if (run.settings.everySeconds > 0) run.report.inDayFolder();
      // --notify-test checks the notification targets and ends here: no market is asked anything.
      if (run.settings.notifyTest)
        return ended(notifyTest(run.settings, options.notifyTimeLimit, run.deployment.caBundle));
      stop = runStages(run, options, kept);
    } catch (RunStopped& stopped) {
      stop = std::move(stopped);
    }
  }
  if (stop) {
    if (takeStop(run, *stop, attended, options)) return ended(kExitDone);
  } else {
    run.outcome = run.tally.outcome;
  }
  // What the run could not write down is a problem of its own: the next run works from an older memory,
  // or without the report.
  if (!run.priceMemory.writeError.empty() || !run.report.writeError().empty())
    run.outcome = worseOf(run.outcome, Outcome::Unrecorded);
  // A config.txt broken in the middle of rounds must not silence the notifications that would tell
  // the seller of it.
  if (run.outcome == Outcome::BadConfig && lastGood != nullptr) {
    run.settings.notifyTargets = lastGood->notifyTargets;
    run.settings.notifyAlways = lastGood->notifyAlways;
    run.settings.proxy = lastGood->proxy;
    run.settings.proxyUnusable = false;
  }
  notifyRun(run, run.outcome, options.notifyTimeLimit, &problems, std::chrono::system_clock::now());
  return ended(std::nullopt);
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

// Rounds: each one a whole run; the next starts `every` after this one started, plus up to a tenth
// of it at random (markets notice requests that arrive on the second), never before this one ended.
// After a round that a market answered 429, the wait is two, then four periods (nextRoundPeriods); the
// round's line and event then say the wait and why.
int runRounds(const CommandLine& commandLine, const Deployment& deployment, const RunEnd& first,
              std::chrono::steady_clock::time_point firstStart, bool unattended, const DriverOptions& options,
              ProblemWatch& problems) {
  platform::keepSystemAwake(true);
  EnterWatch enter;
  if (!unattended) enter.start();
  std::mt19937_64 random{std::random_device{}()};
  Outcome outcome = first.outcome;
  auto started = firstStart;
  // The first round's config.txt was good (one that is not stops the program before any round).
  std::int64_t every = first.everySeconds;
  SeriesSettings lastGood = first.series;
  // The items the price guard held in the round; a round that held none says nothing of it.
  std::int64_t held = first.heldByGuardCount;
  std::int64_t periods = nextRoundPeriods(1, first.gotTooManyRequests);
  // The listings onlyChanged did not re-price in the round; a round that left none says nothing of it.
  std::int64_t unchanged = first.unchangedCount;
  // The latest price memory of the series, which a round whose file is not as written goes on from.
  KeptMemory kept = first.priceMemory;
  for (std::int64_t round = 1;; ++round) {
    const std::int64_t wait = every * periods;
    LogEvent event = logger().info();
    event.i64("round", round).i64("code", exitCodeOf(outcome)).str("outcome", outcomeWords(outcome));
    if (held > 0) event.i64("held", held);
    if (unchanged > 0) event.i64("unchanged", unchanged);
    if (periods > 1) event.i64("waitSeconds", wait).str("why", kSlowDownWhy);
    event.msg("round");
    const std::int64_t jitterMs =
        std::uniform_int_distribution<std::int64_t>(0, wait * 100)(random);  // up to wait / 10 seconds
    auto next = started + std::chrono::seconds(wait) + std::chrono::milliseconds(jitterMs);
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;
    const auto nextWall =
        std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(next - now);
    sayf("第{}轮结束：{}{}{}。下一轮将在{}开始{}", round, outcomeWords(outcome),
         held > 0 ? fmt::format("，价格保护拦下{}件", held) : std::string(),
         periods > 1
             ? fmt::format("，{}，下一轮间隔延长为{}（平时{}）", kSlowDownWhy, everyText(wait), everyText(every))
             : std::string(),
         localClock(nextWall), unattended ? "" : "，按回车结束程序");
    if (unattended) {
      std::this_thread::sleep_until(next);
    } else if (enter.waitUntil(next)) {
      break;
    }
    started = std::chrono::steady_clock::now();
    // In rounds nobody waits at a prompt.
    RunEnd end = runOnce(commandLine, deployment, true, false, options, problems, &lastGood, &kept, round + 1);
    if (end.exitCode) {
      platform::keepSystemAwake(false);
      return *end.exitCode;
    }
    outcome = end.outcome;
    held = end.heldByGuardCount;
    periods = nextRoundPeriods(periods, end.gotTooManyRequests);
    unchanged = end.unchangedCount;
    // A round that kept no memory (a config.txt that cannot be used, say) leaves the series' as it was.
    if (end.priceMemory.active) kept = std::move(end.priceMemory);
    // A round whose config.txt cannot be used, or no longer names the time, keeps the last one.
    if (end.everySeconds > 0) every = end.everySeconds;
    if (outcome != Outcome::BadConfig) lastGood = end.series;
  }
  platform::keepSystemAwake(false);
  logExit(outcome);
  return exitCodeOf(outcome);
}

// Everything after the fault reporters and the interrupt handler; returns the exit code. Start-up and
// the command line end the process with the start-up exit codes (run/outcome.h) when they fail.
int runProgram(const std::vector<std::string>& args, const DriverOptions& options) {
  const std::string& programName = args[0];
  const CommandLine commandLine = parseCommandLine(args);
  const bool unattended = commandLine.outcome == CommandLine::Outcome::Run && commandLine.noWait;
  try {
    if (const std::optional<int> code = startUp(programName, unattended, commandLine.folder)) return *code;
  } catch (const RunStopped&) {
    // Started from inside the zip: the seller reads why at the prompt.
    return waitExit(options);
  }
  if (const std::optional<int> code = answerHelpOrError(commandLine, programName)) return *code;
  if (const tl::expected<void, std::string> locked = lockFolder(); !locked) {
    say(locked.error());
    if (!unattended) return waitExit(options);
    logExit(Outcome::FolderBusy);
    return exitCodeOf(Outcome::FolderBusy);
  }

  // Read once for the whole life of the process (a malformed setting is said here).
  const Deployment deployment = readDeployment();
  const auto started = std::chrono::steady_clock::now();
  // Unattended runs file their reports by day, like rounds: a scheduled task runs often.
  // A first run has told the seller nothing before it: a single run is judged as it always was.
  ProblemWatch problems;
  const RunEnd first = runOnce(commandLine, deployment, unattended, !unattended, options, problems);
  if (first.exitCode) return *first.exitCode;
  if (first.everySeconds > 0) return runRounds(commandLine, deployment, first, started, unattended, options, problems);
  if (!unattended) {
    // A window Explorer opened would close at once: with verbose it waits, so that the summary can be read.
    if (waitsInOwnWindow(platform::consoleProcessCount(), platform::startedByShell(), first.verbose, unattended,
                         first.everySeconds > 0))
      return waitExit(options);
    return kExitDone;
  }
  logExit(first.outcome);
  return exitCodeOf(first.outcome);
}

}  // namespace

void installFaultReporters() {
  std::set_terminate(onTerminate);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Sanitizer builds keep their own handlers, which give better reports.
  std::signal(SIGSEGV, onFatalSignal);
  std::signal(SIGABRT, onFatalSignal);
  std::signal(SIGFPE, onFatalSignal);
  std::signal(SIGILL, onFatalSignal);
#endif
}

bool takeStop(Run& run, const RunStopped& stop, bool attended, const DriverOptions& options) {
  run.outcome = stop.outcome;
  run.stopReason = stop.reason;
  // The report is complete before the wait: the seller may close the window at the prompt.
  run.report.stopped();
  // In rounds (known as soon as readConfig has read "every"), nobody waits at the prompt.
  if (!attended || run.settings.everySeconds > 0) return false;
  // The seller hears of the stop now, not after the wait at the prompt.
  notifyRun(run, stop.outcome, options.notifyTimeLimit);
  waitExit(options);
  return true;
}

int waitExit(const DriverOptions& options) {
  say("请按任意键退出,如果没有操作，5分钟后自动退出");
  if (options.stopAction) {
    options.stopAction();
    return kExitDone;
  }
  // The line reader hands over whatever it read, or nothing at end of input or on a read error;
  // either way the wait is over. It is left behind when the process ends.
  auto line = std::make_shared<std::promise<void>>();
  std::future<void> arrived = line->get_future();
  std::thread([line] {
    platform::readStdinLine();
    line->set_value();
  }).detach();
  if (arrived.wait_for(options.waitTimeout) == std::future_status::timeout) say("超时退出");
  return kExitDone;
}

int runDriver(int argc, char** argv, const DriverOptions& options) {
  installFaultReporters();
  std::vector<std::string> args(argv, argv + argc);
  if (args.empty()) args.emplace_back("shopmirror");
  platform::onInterrupt(onInterrupted);
  const int code = runProgram(args, options);
  platform::restoreConsoleInputMode();
  return code;
}
