// Start-up and the run driver, as a user starts the program.
#include <gtest/gtest.h>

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
