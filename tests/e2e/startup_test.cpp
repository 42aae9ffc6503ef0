// Start-up and the run driver, as a user starts the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "process.h"
#include "test_paths.h"

using namespace testsupport;

namespace {

// A config that lets the run reach the end with nothing to do is not possible before the market
// stages exist, so these tests look only at what start-up itself does.
struct Started {
  ScratchDir dir;
  std::filesystem::path exe;
  explicit Started(const std::string& name) : dir(name), exe(dir.copyBinary(shopmirrorBinary())) {}
  RunOptions opts() const {
    RunOptions o;
    o.env["TMPDIR"] = dir.tmpDir().string();
    return o;
  }
  // A run that gets past readConfig and stops at its first request: Buff on a closed local port.
  RunOptions unattendedToAClosedPort() const {
    RunOptions o = opts();
    o.env["SHOPMIRROR_BUFF_ORIGIN"] = "https://127.0.0.1:9";
    o.stdinIsTerminal = false;
    o.args = {"--no-wait"};
    return o;
  }
};

}  // namespace

TEST(StartUp, StdinNotATerminalEndsWithCode2AndItsReportGoesWhereUndoPanicLogSays) {
  // Standard input is not a console: a fatal start-up error. Its report lands in crash.log, or on
  // the inherited standard error when UNDO_PANICLOG is set to something (empty counts as unset).
  struct Case {
    const char* name;
    std::optional<std::string> undo;
    bool inCrashLog;
  } cases[] = {
      {"UNDO_PANICLOG unset", std::nullopt, true}, {"UNDO_PANICLOG=1", "1", false}, {"UNDO_PANICLOG empty", "", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Started s("notty");
    RunOptions o = s.opts();
    o.stdinIsTerminal = false;
    if (c.undo)
      o.env["UNDO_PANICLOG"] = *c.undo;
    else
      o.unsetEnv.push_back("UNDO_PANICLOG");
    RunResult r = runProgram(s.exe, o);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(s.dir.exists(programLogName()));
    EXPECT_TRUE(s.dir.exists("crash.log"));
    EXPECT_EQ(s.dir.read("crash.log").empty(), !c.inCrashLog);
    if (!c.inCrashLog) {
      EXPECT_FALSE(r.err.empty()) << "the report goes to the inherited standard error";
    }
  }
}

TEST(StartUp, LogLivesBesideTheExecutableWhateverTheWorkingDirectory) {
  // Started as ./shopmirror from a console, and by its full path as a double-click does: the log is
  // named after the invocation and lies in the program folder, not in the working directory.
  Started s("cwd");
  ScratchDir elsewhere("elsewhere");
  // (Under Wine the program's own name is always its full path: argv0 changes nothing there.)
  for (std::string argv0 : {"./" + programFileName(), s.exe.string()}) {
    SCOPED_TRACE(argv0);
    RunOptions o = s.opts();
    o.cwd = elsewhere.path();
    o.argv0 = argv0;
    runProgram(s.exe, o);
    EXPECT_FALSE(readLines(s.exe.string() + ".log").empty());
    EXPECT_FALSE(elsewhere.exists(programLogName()));
    EXPECT_FALSE(elsewhere.exists("crash.log"));
    EXPECT_TRUE(s.dir.exists("crash.log"));
  }
}

TEST(StartUp, TwoRunsAppendToTheSameLogs) {
  Started s("append");
  runProgram(s.exe, s.opts());
  auto first = readLines(s.dir.path() / programLogName()).size();
  runProgram(s.exe, s.opts());
  auto second = readLines(s.dir.path() / programLogName()).size();
  EXPECT_GT(first, 0u);
  EXPECT_EQ(second, 2 * first);
}

TEST(StartUp, StartedByARelativePathFromTheFolderAboveTheLogIsStillInTheProgramFolder) {
  // Typed as sub/shopmirror in the folder above: the log is named after the file name alone, so
  // start-up does not look for a subfolder "sub" inside the program folder.
  // (A Linux matter: Wine always gives the program its full path as its name.)
  if (underWine()) GTEST_SKIP() << "argv[0] is the full path under Wine";
  Started s("subdir");
  RunOptions o = s.opts();
  o.cwd = s.dir.path().parent_path();
  o.argv0 = s.dir.path().filename().string() + "/" + programFileName();
  RunResult r = runProgram(s.exe, o);
  EXPECT_TRUE(r.prompted()) << "start-up went on to the first stage: " << r.out << r.err;
  EXPECT_FALSE(readLines(s.dir.path() / programLogName()).empty());
  EXPECT_TRUE(s.dir.exists("crash.log"));
}

TEST(StartUp, WithFolderEveryFileOfTheRunIsInThatFolderAndNoneBesideTheExecutable) {
  // The account folder named relative to the working folder: config.txt is read there, and the
  // logs and the lock are made there; the executable's folder and the working folder stay empty.
  Started s("folder-exe");
  ScratchDir work("folder-cwd");
  std::filesystem::create_directory(work.path() / "acc1");
  work.write("acc1/config.txt", "ratio: 1\n");
  RunOptions o = s.unattendedToAClosedPort();
  o.cwd = work.path();
  o.args = {"--folder", "acc1", "--no-wait"};
  RunResult r = runProgram(s.exe, o);
  EXPECT_EQ(r.exitCode, 7) << r.out << r.err;
  EXPECT_NE(r.out.find("最大上架数量:200"), std::string::npos) << r.out;
  for (const char* name : {"crash.log", "shopmirror.lock"}) {
    EXPECT_TRUE(work.exists(std::string("acc1/") + name)) << name;
    EXPECT_FALSE(s.dir.exists(name)) << name;
    EXPECT_FALSE(work.exists(name)) << name;
  }
  EXPECT_FALSE(readLines(work.path() / "acc1" / programLogName()).empty());
  EXPECT_FALSE(s.dir.exists(programLogName()));
}

TEST(StartUp, AFolderThatCannotBeTheProgramFolderEndsStartUpWithCode2AndALineOnStandardError) {
  ScratchDir work("folder-bad");
  work.write("file", "");
  std::filesystem::create_directory(work.path() / "locked");
  struct Case {
    const char* folder;
    const char* line;
    bool asRoot;  // root writes into any folder: the case is one only for another user
  } cases[] = {
      {"missing", "找不到 --folder 指定的文件夹 missing，程序没有运行\n", true},
      {"file", "--folder 指定的 file 不是文件夹，程序没有运行\n", true},
      {"locked", "--folder 指定的文件夹 locked 无法写入（", false},
  };
  std::filesystem::permissions(work.path() / "locked",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  Started s("folder-bad-exe");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    if (!c.asRoot && ::geteuid() == 0) continue;
    RunOptions o = s.opts();
    o.cwd = work.path();
    o.args = {"--folder", c.folder, "--no-wait"};
    RunResult r = runProgram(s.exe, o);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err.rfind(c.line, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(s.dir.exists("crash.log")) << "nothing is made beside the executable";
    EXPECT_FALSE(work.exists("crash.log"));
  }
  std::filesystem::permissions(work.path() / "locked", std::filesystem::perms::owner_all);
}

TEST(StartUp, LogsLargerThanLogMaxMiBAreMovedAsideAtTheStartOfARun) {
  // A log of more than 1 MiB becomes <name>.1 (the older .1 replaced) and a new one begins; one of
  // exactly 1 MiB stays; without the key both only grow.
  constexpr std::size_t kMiB = 1024 * 1024;
  const std::string big(kMiB + 1, 'x'), full(kMiB, 'y');
  struct Case {
    const char* config;
    std::string log, crash;
    bool logMoved, crashMoved;
  } cases[] = {
      {"ratio: 1\nlogMaxMiB: 1\n", big, big, true, true},
      {"ratio: 1\nlogMaxMiB: 1\n", full, big, false, true},
      {"ratio: 1\n", big, big, false, false},
      {"ratio: 1\nlogMaxMiB: 0\n", big, big, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.config) + " log " + std::to_string(c.log.size()));
    Started s("logmax");
    s.dir.write("config.txt", c.config);
    s.dir.write(programLogName(), c.log);
    s.dir.write(programLogName() + ".1", "older");
    s.dir.write("crash.log", c.crash);
    RunResult r = runProgram(s.exe, s.unattendedToAClosedPort());
    EXPECT_EQ(r.exitCode, 7) << r.out << r.err;
    const std::string log = s.dir.read(programLogName());
    if (c.logMoved) {
      EXPECT_TRUE(s.dir.read(programLogName() + ".1").starts_with(c.log)) << "the old log, then the run's first events";
      EXPECT_EQ(log.rfind("{\"level\":\"info\",\"file\":\"" + programLogName() + ".1\",\"logMaxMiB\":1,", 0), 0u)
          << log.substr(0, 300);
    } else {
      EXPECT_EQ(s.dir.read(programLogName() + ".1"), "older");
      EXPECT_TRUE(log.starts_with(c.log)) << "the log grew on";
    }
    EXPECT_EQ(s.dir.read("crash.log"), c.crashMoved ? "" : c.crash);
    EXPECT_EQ(s.dir.exists("crash.log.1"), c.crashMoved);
    if (c.crashMoved) {
      EXPECT_EQ(s.dir.read("crash.log.1"), c.crash);
      EXPECT_NE(log.find(R"({"level":"info","file":"crash.log.1","logMaxMiB":1,)"), std::string::npos);
    }
  }
}

TEST(StartUp, InRoundsLogsThatGrewPastLogMaxMiBAgainAreMovedAsideAgainReplacingTheFirstOnesMovedAside) {
  // Round 1 moves both logs aside; they grow past 1 MiB again before a later round, which moves them
  // aside once more in the same process: the older <name>.1, left by round 1, is replaced.
  constexpr std::size_t kMiB = 1024 * 1024;
  const std::string first(kMiB + 1, 'x'), again(kMiB + 1, 'z');
  Started s("logmax-rounds");
  s.dir.write("config.txt", "ratio: 1\nlogMaxMiB: 1\nevery: 1s\n");
  s.dir.write(programLogName(), first);
  s.dir.write("crash.log", first);
  RunOptions o = s.unattendedToAClosedPort();
  o.env["SHOPMIRROR_MIN_EVERY_SECONDS"] = "1";
  o.safetyLimit = std::chrono::seconds(120);
  std::size_t ended = 0;
  o.watch = [&](const std::string& out, Child& child) {
    std::size_t now = 0;
    for (const std::string& line : splitLines(out)) now += line.find("轮结束：") != std::string::npos;
    if (now > ended && ended == 0) {
      // Appended as another writer would: the program's handles stay where they are.
      for (const std::string& name : {programLogName(), std::string("crash.log")}) {
        std::ofstream grow(s.dir.path() / name, std::ios::binary | std::ios::app);
        grow << again;
      }
    }
    ended = now;
    if (ended < 3) return false;
    child.signal(SIGKILL);
    return true;
  };
  RunResult r = runProgram(s.exe, o);
  ASSERT_GE(ended, 3u) << r.out << r.err;
  EXPECT_EQ(r.out.find("没能改名"), std::string::npos) << r.out;
  // (Compared as truths: a failure would otherwise print megabytes.)
  EXPECT_TRUE(s.dir.read("crash.log").empty()) << s.dir.read("crash.log").size() << " bytes left in crash.log";
  EXPECT_TRUE(s.dir.read("crash.log.1") == again) << "round 1's crash.log.1 was replaced";
  const std::string aside = s.dir.read(programLogName() + ".1");
  EXPECT_EQ(aside.find(first), std::string::npos) << "round 1's " << programLogName() << ".1 was replaced";
  EXPECT_NE(aside.find(again), std::string::npos);
  for (const std::string& line : readLines(s.dir.path() / programLogName()))
    EXPECT_EQ(line.find(R"("message":"log not moved aside")"), std::string::npos) << line;
  std::size_t movedAside = 0;
  for (const std::string& line : readLines(s.dir.path() / programLogName()))
    if (line.find(R"("message":"log moved aside")") != std::string::npos) ++movedAside;
  for (const std::string& line : splitLines(aside))
    if (line.find(R"("message":"log moved aside")") != std::string::npos) ++movedAside;
  EXPECT_EQ(movedAside, 4u) << "each log moved aside twice";
}
