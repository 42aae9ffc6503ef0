// Configuration read in-process: the number readers, the command-line parser and the YAML file.
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "os/platform.h"
#include "stage_harness.h"
#include "stages/config.h"
#include "text/text.h"

namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

struct IntCase {
  const char* text;
  std::optional<std::int64_t> value;
  const char* reason;  // when value is absent
};

TEST(IntegerLiteral, BasesUnderscoresSignsAndRange) {
  const IntCase cases[] = {
      {"7", 7, ""},
      {"+7", 7, ""},
      {"-7", -7, ""},
      {"0", 0, ""},
      {"-0", 0, ""},
      {"0x20", 32, ""},
      {"0X1f", 31, ""},
      {"010", 8, ""},
      {"0o17", 15, ""},
      {"0O17", 15, ""},
      {"0b101", 5, ""},
      {"-0x10", -16, ""},
      {"1_000", 1000, ""},
      {"0x_ff", 255, ""},
      {"0_7", 7, ""},
      {"9223372036854775807", kMax, ""},
      {"-9223372036854775808", kMin, ""},
      {"0x7fffffffffffffff", kMax, ""},
      {"1.5", std::nullopt, "invalid syntax"},
      {"", std::nullopt, "invalid syntax"},
      {"-", std::nullopt, "invalid syntax"},
      {" 5", std::nullopt, "invalid syntax"},
      {"5 ", std::nullopt, "invalid syntax"},
      {"abc", std::nullopt, "invalid syntax"},
      {"08", std::nullopt, "invalid syntax"},
      {"0x", std::nullopt, "invalid syntax"},
      {"0b2", std::nullopt, "invalid syntax"},
      {"0xg", std::nullopt, "invalid syntax"},
      {"_1", std::nullopt, "invalid syntax"},
      {"1_", std::nullopt, "invalid syntax"},
      {"1__0", std::nullopt, "invalid syntax"},
      {"0x_", std::nullopt, "invalid syntax"},
      {"--5", std::nullopt, "invalid syntax"},
      {"5.00", std::nullopt, "invalid syntax"},  // the zero fraction is dropped only for file text
      {"9223372036854775808", std::nullopt, "value out of range"},
      {"-9223372036854775809", std::nullopt, "value out of range"},
      {"0x8000000000000000", std::nullopt, "value out of range"},
      {"99999999999999999999999", std::nullopt, "value out of range"},
  };
  for (const IntCase& c : cases) {
    const tl::expected<std::int64_t, std::string> got = parseIntegerLiteral(c.text);
    if (c.value) {
      EXPECT_EQ(got, *c.value) << "text: \"" << c.text << '"';
    } else {
      EXPECT_EQ(got, tl::unexpected<std::string>(c.reason)) << "text: \"" << c.text << '"';
    }
  }
}

TEST(TextToInteger, DropsOnlyAZeroFractionAndGivesZeroForAnythingElse) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"5.00", 5}, {"5.0", 5},      {"-3.000", -3}, {"0x10", 16}, {"0x10.0", 16},
      {"010", 8},  {"1_000", 1000}, {"5.", 0},      {"5.5", 0},   {"5.50", 0},
      {".0", 0},   {"abc", 0},      {"", 0},        {"100", 100}, {"9223372036854775808", 0},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(textToInteger(text), want) << "text: \"" << text << '"';
}

TEST(TextToFloat, DecimalsAndNamedValues) {
  const std::pair<const char*, double> cases[] = {
      {"0.95", 0.95}, {"1e3", 1000}, {"-2.5E-1", -0.25}, {"+4", 4}, {".5", 0.5}, {"5.", 5}, {"abc", 0}, {"", 0},
      {"1e400", 0},   {"0x10", 0},   {"1_0", 0},         {" 1", 0}, {"1e", 0},   {".", 0},  {"e5", 0},  {"1.5x", 0},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(textToFloat(text), want) << "text: \"" << text << '"';

  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(textToFloat("inf"), inf);
  EXPECT_EQ(textToFloat("Infinity"), inf);
  EXPECT_EQ(textToFloat("+INF"), inf);
  EXPECT_EQ(textToFloat("-infinity"), -inf);
  EXPECT_TRUE(std::isnan(textToFloat("nan")));
  EXPECT_TRUE(std::isnan(textToFloat("NaN")));
  EXPECT_EQ(textToFloat("infinit"), 0);
}

// ---- Command line ----

struct CliCase {
  std::vector<std::string> args;  // after the program name
  CommandLine::Outcome outcome;
  std::optional<std::int64_t> maxCount;
  std::string error;
};

// Parses `args` as the arguments after the program name.
CommandLine parseAfterName(const std::vector<std::string>& args) {
  std::vector<std::string> all{"shopmirror"};
  all.insert(all.end(), args.begin(), args.end());
  return parseCommandLine(all);
}
std::string bracketed(const std::vector<std::string>& args) {
  std::string shown;
  for (const auto& a : args) shown += "[" + a + "]";
  return shown;
}

TEST(CommandLineParser, OptionFormsHelpAndEveryErrorText) {
  using O = CommandLine::Outcome;
  const CliCase cases[] = {
      {{}, O::Run, std::nullopt, ""},
      {{"--maxCount=5"}, O::Run, 5, ""},
      {{"--maxCount", "5"}, O::Run, 5, ""},
      {{"--maxCount", "-5"}, O::Run, -5, ""},  // the next argument is the value even with a hyphen
      {{"--maxCount=0x20"}, O::Run, 32, ""},
      {{"--maxCount", "010"}, O::Run, 8, ""},
      {{"--maxCount=1", "--maxCount=2"}, O::Run, 2, ""},
      {{"extra", "--maxCount", "7"}, O::Run, 7, ""},
      {{"--maxCount", "7", "extra"}, O::Run, 7, ""},
      {{"-", "--maxCount=7", ""}, O::Run, 7, ""},
      {{"--", "--maxCount=7"}, O::Run, std::nullopt, ""},
      {{"--maxCount=3", "--", "--bogus"}, O::Run, 3, ""},
      {{"--help"}, O::Help, std::nullopt, ""},
      {{"--help=yes"}, O::Help, std::nullopt, ""},
      {{"-h"}, O::Help, std::nullopt, ""},
      {{"-help"}, O::Help, std::nullopt, ""},
      {{"extra", "-hx"}, O::Help, std::nullopt, ""},
      {{"--maxCount"}, O::Error, std::nullopt, "flag needs an argument: --maxCount"},
      {{"--maxCount=1.5"}, O::Error, std::nullopt, R"(invalid argument "1.5" for "--maxCount" flag: invalid syntax)"},
      {{"--maxCount", "abc"},
       O::Error,
       std::nullopt,
       R"(invalid argument "abc" for "--maxCount" flag: invalid syntax)"},
      {{"--maxCount="}, O::Error, std::nullopt, R"(invalid argument "" for "--maxCount" flag: invalid syntax)"},
      {{"--maxCount=a\"b\\"},
       O::Error,
       std::nullopt,
       R"(invalid argument "a\"b\\" for "--maxCount" flag: invalid syntax)"},
      {{"--maxCount=9223372036854775808"},
       O::Error,
       std::nullopt,
       R"(invalid argument "9223372036854775808" for "--maxCount" flag: value out of range)"},
      {{"--MaxCount=5"}, O::Error, std::nullopt, "unknown flag: --MaxCount"},
      {{"--maxcount", "5"}, O::Error, std::nullopt, "unknown flag: --maxcount"},
      {{"--interval=3"}, O::Error, std::nullopt, "unknown flag: --interval"},
      {{"-x"}, O::Error, std::nullopt, "unknown shorthand flag: 'x' in -x"},
      {{"-5"}, O::Error, std::nullopt, "unknown shorthand flag: '5' in -5"},
      {{"-m=3"}, O::Error, std::nullopt, "unknown shorthand flag: 'm' in -m=3"},
      {{"-'"}, O::Error, std::nullopt, R"(unknown shorthand flag: '\'' in -')"},
      {{"-\x01"}, O::Error, std::nullopt, "unknown shorthand flag: '\\x01' in -\x01"},
      {{"-最大"}, O::Error, std::nullopt, "unknown shorthand flag: '最' in -最大"},
      {{"---x"}, O::Error, std::nullopt, "bad flag syntax: ---x"},
      {{"--=5"}, O::Error, std::nullopt, "bad flag syntax: --=5"},
      // Parsing stops at the first problem.
      {{"--bogus", "--help"}, O::Error, std::nullopt, "unknown flag: --bogus"},
      {{"--help", "--bogus"}, O::Help, std::nullopt, ""},
  };
  for (const CliCase& c : cases) {
    const std::string shown = bracketed(c.args);
    CommandLine got = parseAfterName(c.args);
    EXPECT_EQ(got.outcome, c.outcome) << shown;
    EXPECT_EQ(got.error, c.error) << shown;
    if (c.outcome == O::Run) {
      EXPECT_EQ(got.maxCount, c.maxCount) << shown;
    }
  }
}

TEST(CommandLineParser, UsageNamesTheProgramAsInvoked) {
  EXPECT_EQ(usageText("./shopmirror.exe"),
            "Usage of ./shopmirror.exe:\n"
            "      --every string   每隔一段时间运行一轮，如 30m、2h、90s（只写数字表示分钟，最短 60 秒）\n"
            "      --folder string  账号文件夹：config.txt、导出文件、日志、reports 和 state "
            "都在这里（不写时是程序所在的文件夹）\n"
            "      --maxCount int   maxCount (default 200)\n"
            "      --no-wait        无人值守：停下时不等待按键，直接结束，退出码说明结果（供任务计划使用）\n"
            "      --notify-test    给 config.txt 里的每个通知地址(notify)发一条测试消息，显示结果后退出\n"
            "      --preview        只预览将要改价和上架的饰品，不做任何修改\n");
}

TEST(CommandLineParser, FolderTakesItsValueAsEveryDoes) {
  // The value as given (start-up judges it), the last one counting; absent without the option.
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> folder;
    const char* error;
  } cases[] = {
      {{}, std::nullopt, ""},
      {{"--folder", "/var/lib/shopmirror/acc1", "--no-wait"}, "/var/lib/shopmirror/acc1", ""},
      {{"--folder=acc 1"}, "acc 1", ""},
      {{"--folder="}, "", ""},
      {{"--folder", "a", "--folder", "b"}, "b", ""},
      {{"--folder", "--no-wait"}, "--no-wait", ""},
      {{"--folder"}, std::nullopt, "flag needs an argument: --folder"},
      {{"--Folder=a"}, std::nullopt, "unknown flag: --Folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(bracketed(c.args));
    const CommandLine got = parseAfterName(c.args);
    EXPECT_EQ(got.error, c.error);
    if (*c.error == '\0') {
      EXPECT_EQ(got.folder, c.folder);
    }
  }
}

TEST(CommandLineParser, PreviewIsABooleanOptionThatNeverTakesTheNextArgument) {
  using O = CommandLine::Outcome;
  struct Case {
    std::vector<std::string> args;
    O outcome;
    bool preview;
    std::optional<std::int64_t> maxCount;
    std::string error;
  } cases[] = {
      {{}, O::Run, false, std::nullopt, ""},
      {{"--preview"}, O::Run, true, std::nullopt, ""},
      {{"--preview=true"}, O::Run, true, std::nullopt, ""},
      {{"--preview=1"}, O::Run, true, std::nullopt, ""},
      {{"--preview=T"}, O::Run, true, std::nullopt, ""},
      {{"--preview=false"}, O::Run, false, std::nullopt, ""},
      {{"--preview=FALSE"}, O::Run, false, std::nullopt, ""},
      {{"--preview=0"}, O::Run, false, std::nullopt, ""},
      {{"--preview", "--preview=false"}, O::Run, false, std::nullopt, ""},
      {{"--preview=false", "--preview"}, O::Run, true, std::nullopt, ""},
      // The next argument is not its value: "false" is a positional argument and ignored.
      {{"--preview", "false"}, O::Run, true, std::nullopt, ""},
      {{"--preview", "--maxCount", "5"}, O::Run, true, 5, ""},
      {{"--maxCount", "5", "--preview"}, O::Run, true, 5, ""},
      {{"--", "--preview"}, O::Run, false, std::nullopt, ""},
      {{"--preview=yes"},
       O::Error,
       false,
       std::nullopt,
       R"(invalid argument "yes" for "--preview" flag: invalid syntax)"},
      {{"--preview="}, O::Error, false, std::nullopt, R"(invalid argument "" for "--preview" flag: invalid syntax)"},
      {{"--Preview"}, O::Error, false, std::nullopt, "unknown flag: --Preview"},
      {{"--previews"}, O::Error, false, std::nullopt, "unknown flag: --previews"},
  };
  for (const auto& c : cases) {
    const std::string shown = bracketed(c.args);
    CommandLine got = parseAfterName(c.args);
    EXPECT_EQ(got.outcome, c.outcome) << shown;
    EXPECT_EQ(got.error, c.error) << shown;
    if (c.outcome == O::Run) {
      EXPECT_EQ(got.preview, c.preview) << shown;
      EXPECT_EQ(got.maxCount, c.maxCount) << shown;
    }
  }
}

TEST(CommandLineParser, NotifyTestIsABooleanOptionLikePreview) {
  using O = CommandLine::Outcome;
  struct Case {
    std::vector<std::string> args;
    O outcome;
    bool notifyTest;
    bool preview;
    std::string error;
  } cases[] = {
      {{}, O::Run, false, false, ""},
      {{"--notify-test"}, O::Run, true, false, ""},
      {{"--notify-test=true"}, O::Run, true, false, ""},
      {{"--notify-test=0"}, O::Run, false, false, ""},
      {{"--notify-test", "false"}, O::Run, true, false, ""},
      {{"--notify-test", "--preview=false", "--notify-test=F"}, O::Run, false, false, ""},
      {{"--preview", "--notify-test"}, O::Run, true, true, ""},
      {{"--notify-test=yes"},
       O::Error,
       false,
       false,
       R"(invalid argument "yes" for "--notify-test" flag: invalid syntax)"},
      {{"--notify_test"}, O::Error, false, false, "unknown flag: --notify_test"},
      {{"--notify"}, O::Error, false, false, "unknown flag: --notify"},
  };
  for (const auto& c : cases) {
    const std::string shown = bracketed(c.args);
    CommandLine got = parseAfterName(c.args);
    EXPECT_EQ(got.outcome, c.outcome) << shown;
    EXPECT_EQ(got.error, c.error) << shown;
    if (c.outcome == O::Run) {
      EXPECT_EQ(got.notifyTest, c.notifyTest) << shown;
      EXPECT_EQ(got.preview, c.preview) << shown;
    }
  }
}

// ---- config.txt ----

TEST(ConfigFile, SearchOrderEndsWithThePlainName) {
  const std::vector<std::string> want{
      "config.txt.json",  "config.txt.toml", "config.txt.yaml", "config.txt.yml",    "config.txt.properties",
      "config.txt.props", "config.txt.prop", "config.txt.hcl",  "config.txt.tfvars", "config.txt.dotenv",
      "config.txt.env",   "config.txt.ini",  "config.txt"};
  EXPECT_EQ(configFileNames(), want);
}

TEST(ConfigFile, NotFoundTextQuotesTheFolderWithBackslashesDoubled) {
  EXPECT_EQ(configNotFoundText("/home/张三/shop"), R"(Config File "config.txt" Not Found in "[/home/张三/shop]")");
  EXPECT_EQ(configNotFoundText(R"(C:\Users\张三\shop "1")"),
            R"(Config File "config.txt" Not Found in "[C:\\Users\\张三\\shop \"1\"]")");
}

ConfigFile read(const std::string& yaml, std::optional<std::int64_t> option = std::nullopt) {
  ConfigOptions options;
  options.maxCount = option;
  tl::expected<ConfigFile, std::string> r = parseConfigText(yaml, options);
  EXPECT_TRUE(r.has_value()) << "yaml:\n" << yaml << "\nerror: " << (r ? std::string() : r.error());
  return r.value_or(ConfigFile{});
}

TEST(ConfigFile, AWholeFileAndTheOptionOverride) {
  const std::string file = "interval: 3\nratio: 0.95\nmaxCount: 100\ndesc: 自动上架\n";
  ConfigFile s = read(file);
  EXPECT_EQ(s.settings.interval, 3);
  EXPECT_EQ(s.settings.ratio, 0.95);
  EXPECT_EQ(s.settings.maxCount, 100);
  EXPECT_EQ(s.settings.remarkText, "自动上架");

  EXPECT_EQ(read(file, 5).settings.maxCount, 5);
  EXPECT_EQ(read("ratio: 1\n", 0).settings.maxCount, 0);

  // Any of YAML's line breaks: CR LF, and a lone CR as old Mac editors write it.
  for (const char* br : {"\r\n", "\r"}) {
    SCOPED_TRACE(br == std::string("\r") ? "CR" : "CRLF");
    std::string crFile = file;
    for (std::size_t at = crFile.find('\n'); at != std::string::npos; at = crFile.find('\n', at + 2))
      crFile.replace(at, 1, br);
    ConfigFile cr = read(crFile);
    EXPECT_EQ(cr.settings.interval, 3);
    EXPECT_EQ(cr.settings.ratio, 0.95);
    EXPECT_EQ(cr.settings.maxCount, 100);
    EXPECT_EQ(cr.settings.remarkText, "自动上架");
  }
}

TEST(ConfigFile, AbsentAndNullValuesKeepTheDefaults) {
  for (const char* yaml : {"", "# only a comment\n", "~\n", "other: 1\n", "maxCount:\n", "maxCount: ~\n",
                           "maxCount: null\n", "maxCount: NULL\n", "interval:\nratio:\ndesc:\n"}) {
    ConfigFile s = read(yaml);
    EXPECT_EQ(s.settings.interval, 0) << yaml;
    EXPECT_EQ(s.settings.ratio, 0) << yaml;
    EXPECT_EQ(s.settings.maxCount, 200) << yaml;
    EXPECT_EQ(s.settings.remarkText, "") << yaml;
  }
}

// One value written under every key: what each setting makes of it.
struct ConversionCase {
  const char* value;  // as written after "key: "
  std::int64_t asInteger;
  double asFloat;
  const char* asText;
};

TEST(ConfigFile, ConversionTable) {
  const ConversionCase cases[] = {
      // integers (decimal, 0o octal, 0x hex; a leading zero is decimal in the file)
      {"42", 42, 42, "42"},
      {"-7", -7, -7, "-7"},
      {"+8", 8, 8, "8"},
      {"0x1F", 31, 31, "31"},
      {"0o17", 15, 15, "15"},
      {"010", 10, 10, "10"},
      // floats
      {"2.9", 2, 2.9, "2.9"},
      {"-2.9", -2, -2.9, "-2.9"},
      {"0.10", 0, 0.1, "0.1"},
      {"5.00", 5, 5, "5"},
      {"1e3", 1000, 1000, "1000"},
      {"1.5e-7", 0, 1.5e-7, "0.00000015"},
      {".5", 0, 0.5, "0.5"},
      {"1e20", 0, 1e20, "100000000000000000000"},
      {"99999999999999999999", 0, 1e20, "100000000000000000000"},  // too large for an integer
      // booleans
      {"true", 1, 1, "true"},
      {"True", 1, 1, "true"},
      {"FALSE", 0, 0, "false"},
      // plain texts, including forms that the core schema does not take as numbers or booleans
      {"abc", 0, 0, "abc"},
      {"yes", 0, 0, "yes"},
      {"1_000", 1000, 0, "1_000"},
      {"0b101", 5, 0, "0b101"},
      {"inf", 0, std::numeric_limits<double>::infinity(), "inf"},
      {"1e400", 0, 0, "1e400"},
      {"0x10000000000000000", 0, 0, "0x10000000000000000"},
      {"a b  c", 0, 0, "a b  c"},
      // quoted scalars are always text
      {"\"\"", 0, 0, ""},
      {"\"0x10\"", 16, 0, "0x10"},
      {"'010'", 8, 10, "010"},
      {"\"5.00\"", 5, 5, "5.00"},
      {"\"2.9\"", 0, 2.9, "2.9"},
      {"\"true\"", 0, 0, "true"},
      {"'~'", 0, 0, "~"},
      {"!!str 42", 42, 42, "42"},
      {"|\n  line\n", 0, 0, "line\n"},
      // dates
      {"2024-01-31", 0, 0, "2024-01-31T00:00:00Z"},
      {"2024-01-31T08:30:00Z", 0, 0, "2024-01-31T08:30:00Z"},
      {"2024-01-31t08:30:05.250+08:00", 0, 0, "2024-01-31T08:30:05.25+08:00"},
      {"2001-12-14 21:59:43.10 -5", 0, 0, "2001-12-14T21:59:43.1-05:00"},
      {"2024-2-3 4:05:06", 0, 0, "2024-02-03T04:05:06Z"},
      {"2024-02-29", 0, 0, "2024-02-29T00:00:00Z"},
      {"2023-02-29", 0, 0, "2023-02-29"},  // no such day: text
      {"2024-1-31", 0, 0, "2024-1-31"},    // a bare date needs two-digit month and day
      // collections
      {"[1, 2]", 0, 0, ""},
      {"{a: 1}", 0, 0, ""},
      {"\n  - 5\n", 0, 0, ""},
  };
  for (const ConversionCase& c : cases) {
    const std::string v = c.value;
    EXPECT_EQ(read("interval: " + v + "\n").settings.interval, c.asInteger) << "interval: " << v;
    EXPECT_EQ(read("maxCount: " + v + "\n").settings.maxCount, c.asInteger) << "maxCount: " << v;
    EXPECT_EQ(read("ratio: " + v + "\n").settings.ratio, c.asFloat) << "ratio: " << v;
    EXPECT_EQ(read("desc: " + v + "\n").settings.remarkText, c.asText) << "desc: " << v;
  }
}

TEST(ConfigFile, NotANumberAndInfinityAsFloats) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(std::isnan(read("ratio: .nan\n").settings.ratio));
  EXPECT_TRUE(std::isnan(read("ratio: \"NaN\"\n").settings.ratio));
  EXPECT_EQ(read("ratio: .inf\n").settings.ratio, inf);
  EXPECT_EQ(read("ratio: -.Inf\n").settings.ratio, -inf);
  EXPECT_EQ(read("desc: .NaN\n").settings.remarkText, "NaN");
  EXPECT_EQ(read("desc: -.inf\n").settings.remarkText, "-Inf");
  EXPECT_EQ(read("interval: .inf\n").settings.interval, 0);
  EXPECT_EQ(read("interval: .nan\n").settings.interval, 0);
}

TEST(ConfigFile, KeysAreMatchedWithoutRegardToCaseAndOnlyAtTheTop) {
  ConfigFile s = read("Interval: 4\nRATIO: 1.5\nMaxCount: 9\nDESC: x\nnested:\n  interval: 99\n");
  EXPECT_EQ(s.settings.interval, 4);
  EXPECT_EQ(s.settings.ratio, 1.5);
  EXPECT_EQ(s.settings.maxCount, 9);
  EXPECT_EQ(s.settings.remarkText, "x");
  EXPECT_EQ(read("\"maxcount\": 6\n").settings.maxCount, 6);
  // Two spellings of one key: the later one counts.
  EXPECT_EQ(read("maxCount: 1\nMAXCOUNT: 2\n").settings.maxCount, 2);
  EXPECT_EQ(read("interval: 1\ninterval: 2\n").settings.interval, 2);
}

TEST(ConfigFile, AnchorsAliasesAndAByteOrderMark) {
  EXPECT_EQ(read("base: &n 12\ninterval: *n\n").settings.interval, 12);
  EXPECT_EQ(read("\xEF\xBB\xBFmaxCount: 3\n").settings.maxCount, 3);  // Notepad saves UTF-8 with a BOM
  EXPECT_EQ(read("maxCount: 3 # three\n").settings.maxCount, 3);
  EXPECT_EQ(read("maxCount: 3\n---\nmaxCount: 4\n").settings.maxCount, 3);  // only the first document
}

TEST(ConfigFile, InvalidContentAndAWrongTopLevelAreErrors) {
  for (const char* yaml : {"maxCount: [1\nratio: 2\n", "a: b: c\n", "- 1\n- 2\n", "hello\n", "\"x\"\n",
                           "\tinterval: 1\n", "{interval: 1\n"}) {
    const auto r = parseConfigText(yaml);
    ASSERT_FALSE(r) << yaml;
    const std::string& err = r.error();
    EXPECT_EQ(err.rfind("While parsing config: ", 0), 0u) << err;
    EXPECT_GT(err.size(), std::string("While parsing config: ").size()) << yaml;
  }
  auto error = [](const char* yaml) {
    const auto r = parseConfigText(yaml);
    EXPECT_FALSE(r);
    return r ? std::string() : r.error();
  };
  EXPECT_EQ(error("a: b: c\n"),
            "While parsing config: line 1, column 5: mapping values are not allowed in this context");
  EXPECT_EQ(error("- 1\n"),
            "While parsing config: line 1, column 1: the top level is a list, not a mapping of keys to values");
}

TEST(ConfigFile, DeepNestingIsAnErrorNotACrash) {
  std::string yaml = "desc: " + std::string(20000, '[') + "\n";
  EXPECT_FALSE(parseConfigText(yaml));
}

// A setting as read, as text.
std::string valueText(const Settings& s, std::string_view key) {
  auto text = [](const auto& v) { return fmt::format("{}", v); };
  if (key == "minPrice") return text(s.minPrice);
  if (key == "preview") return text(s.preview);
  if (key == "maxDrop") return text(s.maxDrop);
  if (key == "onlyChanged") return text(s.onlyChanged);
  if (key == "delistGone") return text(s.delistGone);
  if (key == "notifyOn") return text(s.notifyAlways);
  if (key == "keepReportsDays") return text(s.keepReportsDays);
  if (key == "logMaxMiB") return text(s.logMaxMiB);
  if (key == "notify") {
    std::string urls;
    for (const NotifyTarget& t : s.notifyTargets) urls += (urls.empty() ? "" : " ") + t.url;
    return urls;
  }
  ADD_FAILURE() << "no value text for " << key;
  return "";
}

TEST(ConfigFile, EverySettingTakesOnlyValuesItCanUse) {
  // A refused value stops the run; `text` is then what its stop line shows (for notify the reason,
  // never an address), otherwise the value as read.
  struct Case {
    const char* yaml;
    const char* key;
    bool usable;
    const char* text;
  } cases[] = {
      {"", "minPrice", true, "0"},
      {"", "preview", true, "false"},
      {"minPrice:\npreview: ~\n", "minPrice", true, "0"},
      {"minPrice:\npreview: ~\n", "preview", true, "false"},
      {"minPrice: 5\n", "minPrice", true, "5"},
      {"MINPRICE: 0.5\n", "minPrice", true, "0.5"},
      {"minPrice: 0\n", "minPrice", true, "0"},
      {"minPrice: '12.5'\n", "minPrice", true, "12.5"},
      {"minPrice: 1e2\n", "minPrice", true, "100"},
      {"minPrice: -1\n", "minPrice", false, "-1"},
      {"minPrice: abc\n", "minPrice", false, "abc"},
      {"minPrice: '5元'\n", "minPrice", false, "5元"},
      {"minPrice: true\n", "minPrice", false, "true"},
      {"minPrice: .inf\n", "minPrice", false, "+Inf"},
      {"minPrice: .nan\n", "minPrice", false, "NaN"},
      // Out of a double's range, quoted or not: invalid, never the 0 that means no floor.
      {"minPrice: 1e999\n", "minPrice", false, "1e999"},
      {"minPrice: '1e400'\n", "minPrice", false, "1e400"},
      {"minPrice: [1]\n", "minPrice", false, ""},
      {"minPrice: 2024-01-31\n", "minPrice", false, "2024-01-31T00:00:00Z"},
      {"preview: true\n", "preview", true, "true"},
      {"Preview: True\n", "preview", true, "true"},
      {"preview: 'true'\n", "preview", true, "true"},
      {"preview: 1\n", "preview", true, "true"},
      {"preview: false\n", "preview", true, "false"},
      {"preview: 0\n", "preview", true, "false"},
      {"preview: yes\n", "preview", false, "yes"},
      {"preview: 是\n", "preview", false, "是"},
      {"preview: 2\n", "preview", false, "2"},
      {"preview: 1.0\n", "preview", false, "1"},
      {"", "notify", true, ""},
      {"notify:\n", "notify", true, ""},
      {"notify: ''\n", "notify", true, ""},
      {"notify: []\n", "notify", true, ""},
      {"notify: https://oapi.dingtalk.com/robot/send?access_token=t#secret=SEC1\n", "notify", true,
       "https://oapi.dingtalk.com/robot/send?access_token=t"},
      // A comment after the address needs a blank before the "#"; one without is the fragment.
      {"NOTIFY: 'https://sctapi.ftqq.com/SCT1.send' # Server酱\n", "notify", true, "https://sctapi.ftqq.com/SCT1.send"},
      {"notify:\n  - https://a.example/robot/send?access_token=1\n  - \"https://b.example/hook\"\n", "notify", true,
       "https://a.example/robot/send?access_token=1 https://b.example/hook"},
      {"notify: [https://a.example/x, https://b.example/y]\n", "notify", true,
       "https://a.example/x https://b.example/y"},
      {"notify: http://a.example/robot/send?access_token=t\n", "notify", false,
       "无效：这是 http:// 地址，地址里的密钥会明文发送，只接受 https:// 地址"},
      {"notify: 42\n", "notify", false, "无效：不是 https:// 开头的地址"},
      {"notify: true\n", "notify", false, "无效：不是 https:// 开头的地址"},
      {"notify:\n  - https://a.example/x\n  - ftp://b.example/y\n", "notify", false,
       "的第2个地址无效：不是 https:// 开头的地址"},
      {"notify:\n  - https://a.example/x\n  - ''\n", "notify", false, "的第2个地址无效：不是 https:// 开头的地址"},
      {"notify:\n  - [https://a.example/x]\n", "notify", false, "的第1项不是地址"},
      {"notify: {url: https://a.example/x}\n", "notify", false, "的值无效：既不是一个地址，也不是地址列表"},
      {"", "notifyOn", true, "false"},
      {"notifyOn: problems\n", "notifyOn", true, "false"},
      {"NotifyOn: Always\n", "notifyOn", true, "true"},
      {"notifyon: ALWAYS\n", "notifyOn", true, "true"},
      {"notifyOn: ~\n", "notifyOn", true, "false"},
      {"notifyOn: never\n", "notifyOn", false, "never"},
      {"notifyOn: true\n", "notifyOn", false, "true"},
      {"notifyOn: ''\n", "notifyOn", false, ""},
      {"", "maxDrop", true, "0"},
      {"maxDrop:\n", "maxDrop", true, "0"},
      {"maxDrop: 30\n", "maxDrop", true, "30"},
      {"MAXDROP: 12.5\n", "maxDrop", true, "12.5"},
      {"maxDrop: '30'\n", "maxDrop", true, "30"},
      {"maxDrop: 0.01\n", "maxDrop", true, "0.01"},
      {"maxDrop: 99.99\n", "maxDrop", true, "99.99"},
      {"maxDrop: 0\n", "maxDrop", false, "0"},
      {"maxDrop: 100\n", "maxDrop", false, "100"},
      {"maxDrop: 150\n", "maxDrop", false, "150"},
      {"maxDrop: -30\n", "maxDrop", false, "-30"},
      {"maxDrop: 30%\n", "maxDrop", false, "30%"},
      {"maxDrop: 三十\n", "maxDrop", false, "三十"},
      {"maxDrop: true\n", "maxDrop", false, "true"},
      {"maxDrop: .nan\n", "maxDrop", false, "NaN"},
      {"maxDrop: [30]\n", "maxDrop", false, ""},
      {"", "onlyChanged", true, "false"},
      {"onlyChanged:\n", "onlyChanged", true, "false"},
      {"onlyChanged: true\n", "onlyChanged", true, "true"},
      {"ONLYCHANGED: True\n", "onlyChanged", true, "true"},
      {"onlyChanged: 'true'\n", "onlyChanged", true, "true"},
      {"onlyChanged: 1\n", "onlyChanged", true, "true"},
      {"onlyChanged: false\n", "onlyChanged", true, "false"},
      {"onlyChanged: 0\n", "onlyChanged", true, "false"},
      {"onlyChanged: yes\n", "onlyChanged", false, "yes"},
      {"onlyChanged: 是\n", "onlyChanged", false, "是"},
      {"onlyChanged: 2\n", "onlyChanged", false, "2"},
      {"onlyChanged: [true]\n", "onlyChanged", false, ""},
      {"", "delistGone", true, "false"},
      {"DelistGone: true\n", "delistGone", true, "true"},
      {"delistGone: false\n", "delistGone", true, "false"},
      {"delistGone: yes\n", "delistGone", false, "yes"},
      {"", "keepReportsDays", true, "0"},
      {"", "logMaxMiB", true, "0"},
      {"logMaxMiB: ~\n", "logMaxMiB", true, "0"},
      {"logMaxMiB: 16\n", "logMaxMiB", true, "16"},
      {"LOGMAXMIB: '1'\n", "logMaxMiB", true, "1"},
      {"logMaxMiB: 16.0\n", "logMaxMiB", true, "16"},
      {"logMaxMiB: -1\n", "logMaxMiB", false, "-1"},
      {"logMaxMiB: 0.5\n", "logMaxMiB", false, "0.5"},
      {"logMaxMiB: 16MB\n", "logMaxMiB", false, "16MB"},
      {"logMaxMiB: true\n", "logMaxMiB", false, "true"},
      {"keepReportsDays:\n", "keepReportsDays", true, "0"},
      {"keepReportsDays: 0\n", "keepReportsDays", true, "0"},
      {"keepReportsDays: 30\n", "keepReportsDays", true, "30"},
      {"KEEPREPORTSDAYS: 7\n", "keepReportsDays", true, "7"},
      {"keepReportsDays: '30'\n", "keepReportsDays", true, "30"},
      {"keepReportsDays: 30.0\n", "keepReportsDays", true, "30"},
      {"keepReportsDays: 9223372036854775807\n", "keepReportsDays", true, "9223372036854775807"},
      {"keepReportsDays: -1\n", "keepReportsDays", false, "-1"},
      {"keepReportsDays: 1.5\n", "keepReportsDays", false, "1.5"},
      {"keepReportsDays: 30天\n", "keepReportsDays", false, "30天"},
      {"keepReportsDays: true\n", "keepReportsDays", false, "true"},
      {"keepReportsDays: .inf\n", "keepReportsDays", false, "+Inf"},
      {"keepReportsDays: 1e30\n", "keepReportsDays", false, "1000000000000000000000000000000"},
      {"keepReportsDays: [30]\n", "keepReportsDays", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " in " + c.yaml);
    const std::size_t row = settingIndex(c.key);
    ASSERT_LT(row, kSettingCount);
    const ConfigFile f = read(c.yaml);
    const std::optional<Refusal>& refused = f.refused[row];
    EXPECT_EQ(refused.has_value(), !c.usable);
    if (c.usable) {
      EXPECT_EQ(valueText(f.settings, c.key), c.text);
    } else {
      EXPECT_EQ(valueText(f.settings, c.key), valueText(Settings{}, c.key)) << "a refused value is not kept";
      EXPECT_EQ(refused ? refused->given : "", c.text);
    }
  }
  EXPECT_EQ(read("notify: https://oapi.dingtalk.com/robot/send?access_token=t#secret=SEC1\n")
                .settings.notifyTargets.at(0)
                .secret,
            "SEC1");
}

TEST(Ratio, UsableOnlyWhenFiniteAndAboveZero) {
  EXPECT_TRUE(ratioUsable(0.95));
  EXPECT_TRUE(ratioUsable(1e-9));
  EXPECT_TRUE(ratioUsable(3));
  EXPECT_FALSE(ratioUsable(0));
  EXPECT_FALSE(ratioUsable(-0.0));
  EXPECT_FALSE(ratioUsable(-1));
  EXPECT_FALSE(ratioUsable(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(ratioUsable(std::numeric_limits<double>::quiet_NaN()));
}

// ---- The stage, in-process: the settings land in the run's settings ----

class ReadConfigStage : public testsupport::StageTest {
 protected:
  void commandLineIs(std::vector<std::string> args) {
    args.insert(args.begin(), "shopmirror");
    commandLine_ = parseCommandLine(args);
  }
  // The stage on the test's run, with the command line given.
  bool runReadConfig() {
    return run([this] { readConfig(commandLine_, current().settings); });
  }

 private:
  CommandLine commandLine_ = parseCommandLine({"shopmirror"});
};

TEST_F(ReadConfigStage, SetsTheFourSettingsIncludingTheRemark) {
  commandLineIs({"--maxCount", "7"});
  dir.write("config.txt", "interval: 2\nratio: 0.93\nmaxCount: 100\ndesc: 0.10\n");
  ASSERT_TRUE(runReadConfig());
  EXPECT_EQ(current().settings.interval, 2);
  EXPECT_EQ(current().settings.ratio, 0.93);
  EXPECT_EQ(current().settings.maxCount, 7);
  EXPECT_EQ(current().settings.remarkText, "0.1");
  EXPECT_EQ(out(), "最大上架数量:7 打开页面时间间隔:2秒 价格系数0.93\n");
}

TEST_F(ReadConfigStage, PreviewAndFloorEachSayOneLineAfterTheEcho) {
  struct Case {
    std::vector<std::string> args;
    const char* file;
    bool preview;
    double minPrice;
    std::vector<std::string> lines;
  } cases[] = {
      {{}, "ratio: 1\n", false, 0, {}},
      {{"--preview"}, "ratio: 1\n", true, 0, {"预览模式：只读取和显示计划，不会改价，也不会上架任何饰品"}},
      {{}, "ratio: 1\npreview: true\n", true, 0, {"预览模式：只读取和显示计划，不会改价，也不会上架任何饰品"}},
      // Either one is enough.
      {{"--preview=false"},
       "ratio: 1\npreview: true\n",
       true,
       0,
       {"预览模式：只读取和显示计划，不会改价，也不会上架任何饰品"}},
      {{}, "ratio: 1\nminPrice: 2.5\n", false, 2.5, {"最低价格:2.5元，新价格低于它的饰品不上架也不改价"}},
      {{"--preview"},
       "ratio: 1\nminPrice: 3\n",
       true,
       3,
       {"预览模式：只读取和显示计划，不会改价，也不会上架任何饰品", "最低价格:3元，新价格低于它的饰品不上架也不改价"}},
      {{},
       "ratio: 1\nmaxDrop: 30\n",
       false,
       0,
       {"价格保护:新价格比本程序上次为同一饰品设置的价格低超过30%"
        "的饰品不上架也不改价；确实要降到这个价格时，调高maxDrop"
        "或这一次运行先删除它"}},
      {{},
       "ratio: 1\nkeepReportsDays: 30\n",
       false,
       0,
       {"运行报告:只保留最近30天的报告文件夹，更早的在运行开始时删除"}},
      {{}, "ratio: 1\nkeepReportsDays: 0\n", false, 0, {}},
      {{},
       "ratio: 1\nonlyChanged: true\n",
       false,
       0,
       {"只改变化的价格:在售饰品的新价格与本程序上次成功设置的相同时不再重新改价，每件饰品至少每24小时重新改价一次"}},
      {{}, "ratio: 1\nonlyChanged: false\n", false, 0, {}},
      {{},
       "ratio: 1\ndelistGone: true\n",
       false,
       0,
       {"下架已售出的饰品:"
        "本程序改过价或上架过的悠悠有品在售饰品，Buff上已不在售时从悠悠有品下架；从没由本程序定价的饰品不会被下架"}},
      {{}, "ratio: 1\ndelistGone: false\n", false, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    freshRun();
    commandLineIs(c.args);
    dir.write("config.txt", c.file);
    const std::size_t before = outLines().size();
    ASSERT_TRUE(runReadConfig());
    EXPECT_EQ(current().settings.preview, c.preview);
    EXPECT_EQ(current().settings.minPrice, c.minPrice);
    EXPECT_EQ(current().settings.maxDrop, std::string(c.file).find("maxDrop: 30") != std::string::npos ? 30 : 0);
    EXPECT_EQ(current().settings.onlyChanged, std::string(c.file).find("onlyChanged: true") != std::string::npos);
    EXPECT_EQ(current().settings.delistGone, std::string(c.file).find("delistGone: true") != std::string::npos);
    std::vector<std::string> lines = outLines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "最大上架数量:200 打开页面时间间隔:0秒 价格系数1.00");
    lines.erase(lines.begin());
    EXPECT_EQ(lines, c.lines);
  }
}

TEST_F(ReadConfigStage, ASettingThatCannotBeUsedStopsAfterTheEchoLine) {
  struct Case {
    const char* file;
    const char* message;
    const char* event;
  } cases[] = {
      {"ratio: 1\nminPrice: -3\n",
       R"(最低价格(minPrice)的值 "-3" 无效：最低价格必须是不小于 0 的数字（单位：元，0 表示不设最低价格），请修改配置文件后重新运行)",
       R"("minPrice":"-3")"},
      {"ratio: 1\nminPrice: 十元\n",
       R"(最低价格(minPrice)的值 "十元" 无效：最低价格必须是不小于 0 的数字（单位：元，0 表示不设最低价格），请修改配置文件后重新运行)",
       R"("minPrice":"十元")"},
      {"ratio: 1\npreview: yes\n", R"(预览(preview)的值 "yes" 无效：只能是 true 或 false，请修改配置文件后重新运行)",
       R"("preview":"yes")"},
      {"ratio: 1\nmaxDrop: 30%\n",
       R"(价格保护(maxDrop)的值 "30%" 无效：必须是大于 0 且小于 100 的数字（百分比，不带%，例如 30），不设价格保护请删除这一行，请修改配置文件后重新运行)",
       R"("maxDrop":"30%")"},
      {"ratio: 1\nnotify: http://a.example/robot/send?access_token=tok1\n",
       "通知地址(notify)无效：这是 http:// 地址，地址里的密钥会明文发送，只接受 https:// "
       "地址，请修改配置文件后重新运行",
       R"("notify":"无效：这是 http:// 地址)"},
      {"ratio: 1\nnotify:\n  - https://a.example/x\n  - a.example/robot/send?access_token=tok1\n",
       "通知地址(notify)的第2个地址无效：不是 https:// 开头的地址，请修改配置文件后重新运行",
       R"("notify":"的第2个地址无效)"},
      {"ratio: 1\nnotifyOn: sometimes\n",
       R"(通知时机(notifyOn)的值 "sometimes" 无效：只能是 problems（运行没有顺利完成时才通知）或 always（每次运行都通知），请修改配置文件后重新运行)",
       R"("notifyOn":"sometimes")"},
      {"ratio: 1\nevery: 30s\n", R"(运行间隔(every)的值 "30s" 无效：最短为60秒，请修改后重新运行)", R"("every":"30s")"},
      {"ratio: 1\nevery: 2d\n",
       R"(运行间隔(every)的值 "2d" 无效：应为整数加单位 s（秒）、m（分钟）或 h（小时），如 30m；只写数字表示分钟，请修改后重新运行)",
       R"("every":"2d")"},
      {"ratio: 1\nonlyChanged: yes\n",
       R"(只改变化的价格(onlyChanged)的值 "yes" 无效：只能是 true 或 false，请修改配置文件后重新运行)",
       R"("onlyChanged":"yes")"},
      {"ratio: 1\ndelistGone: yes\n",
       R"(下架Buff上已不在售的饰品(delistGone)的值 "yes" 无效：只能是 true 或 false，请修改配置文件后重新运行)",
       R"("delistGone":"yes")"},
      {"ratio: 1\nkeepReportsDays: 7.5\n",
       R"(报告保留天数(keepReportsDays)的值 "7.5" 无效：必须是不小于 0 的整数（天数，0 表示保留全部报告），请修改配置文件后重新运行)",
       R"("keepReportsDays":"7.5")"},
      {"ratio: 1\nkeepReportsDays: 30天\n",
       R"(报告保留天数(keepReportsDays)的值 "30天" 无效：必须是不小于 0 的整数（天数，0 表示保留全部报告），请修改配置文件后重新运行)",
       R"("keepReportsDays":"30天")"},
      {"ratio: 1\nlogMaxMiB: 16MB\n",
       R"(日志大小上限(logMaxMiB)的值 "16MB" 无效：必须是不小于 0 的整数（单位 MiB，0 表示不限制日志大小），请修改配置文件后重新运行)",
       R"("logMaxMiB":"16MB")"},
      // A proxy's value may hold its password: the reason alone, never the value.
      {"ratio: 1\nproxy: ftp://shop:tok1@a.example:21\n",
       "代理(proxy)的值无效：只支持 http://、https:// 和 socks5h:// 代理。请写成 http://主机:端口、https://主机:端口 "
       "或 "
       "socks5h://主机:端口（需要时在主机前加 用户名:密码@），不用代理请写 proxy: \"\"，请修改配置文件后重新运行",
       R"("proxy":"只支持 http://、https:// 和 socks5h:// 代理")"},
      {"ratio: 1\nproxy: http://shop:tok1@\n",
       "代理(proxy)的值无效：缺少代理的主机名或 IP 地址。请写成 http://主机:端口、https://主机:端口 或 "
       "socks5h://主机:端口（需要时在主机前加 用户名:密码@），不用代理请写 proxy: \"\"，请修改配置文件后重新运行",
       R"("proxy":"缺少代理的主机名或 IP 地址")"},
      {"ratio: 1\nproxy:\n  - http://shop:tok1@a.example:8080\n",
       "代理(proxy)的值无效：不是一个地址。请写成 http://主机:端口、https://主机:端口 或 "
       "socks5h://主机:端口（需要时在主机前加 用户名:密码@），不用代理请写 proxy: \"\"，请修改配置文件后重新运行",
       R"("proxy":"不是一个地址")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    commandLineIs({});
    dir.write("config.txt", c.file);
    const std::size_t before = outLines().size();
    const std::size_t logBefore = logLines().size();
    EXPECT_FALSE(runReadConfig());
    std::vector<std::string> lines = outLines();
    ASSERT_EQ(lines.size(), before + 3) << out();
    EXPECT_EQ(lines[before], "最大上架数量:200 打开页面时间间隔:0秒 价格系数1.00");
    EXPECT_EQ(lines[before + 1], c.message);
    std::vector<std::string> log = logLines();
    ASSERT_EQ(log.size(), logBefore + 2);
    EXPECT_NE(log.back().find(c.event), std::string::npos) << log.back();
  }
  // A notification address and a proxy's password are secrets: a refused one is never quoted.
  EXPECT_EQ(out().find("tok1"), std::string::npos) << out();
  for (const std::string& line : logLines()) EXPECT_EQ(line.find("tok1"), std::string::npos) << line;
}

TEST_F(ReadConfigStage, OfSeveralSettingsThatCannotBeUsedTheFirstInTheStopOrderStops) {
  // Each line a value that cannot be used, in the order their stops are judged; each pass drops the
  // line that stopped the one before.
  std::vector<std::pair<std::string, std::string>> bad = {
      {"ratio: 0\n", "ratio"},           {"minPrice: -1\n", "minPrice"},
      {"preview: yes\n", "preview"},     {"notify: 42\n", "notify"},
      {"notifyOn: never\n", "notifyOn"}, {"maxDrop: 0\n", "maxDrop"},
      {"every: 1s\n", "every"},          {"onlyChanged: 2\n", "onlyChanged"},
      {"delistGone: 2\n", "delistGone"}, {"keepReportsDays: -1\n", "keepReportsDays"},
      {"proxy: ftp://a:1\n", "proxy"},   {"logMaxMiB: -1\n", "logMaxMiB"},
  };
  while (!bad.empty()) {
    std::string file;
    for (auto it = bad.rbegin(); it != bad.rend(); ++it) file += it->first;  // the file's order does not count
    if (bad.front().second != "ratio") file += "ratio: 1\n";
    SCOPED_TRACE(file);
    dir.write("config.txt", file);
    const std::size_t logBefore = logLines().size();
    EXPECT_FALSE(runReadConfig());
    std::vector<std::string> log = logLines();
    ASSERT_GT(log.size(), logBefore);
    EXPECT_NE(log.back().find("\"message\":\"invalid " + bad.front().second + "\""), std::string::npos) << log.back();
    bad.erase(bad.begin());
  }
}

TEST_F(ReadConfigStage, NotificationsSayHowManyTargetsNeverWhich) {
  commandLineIs({"--notify-test"});
  dir.write("config.txt",
            "ratio: 1\nnotify:\n  - https://a.example/robot/send?access_token=tok1\n  - https://b.example/h\n");
  ASSERT_TRUE(runReadConfig());
  EXPECT_EQ(current().settings.notifyTargets.size(), 2u);
  EXPECT_FALSE(current().settings.notifyAlways);
  EXPECT_TRUE(current().settings.notifyTest);
  EXPECT_EQ(outLines(), (std::vector<std::string>{"最大上架数量:200 打开页面时间间隔:0秒 价格系数1.00",
                                                  "通知:已设置2个通知地址，只在运行没有顺利完成时发送"}));

  freshRun();
  commandLineIs({});
  dir.write("config.txt", "ratio: 1\nnotifyOn: always\nnotify: https://b.example/h\n");
  ASSERT_TRUE(runReadConfig());
  EXPECT_TRUE(current().settings.notifyAlways);
  EXPECT_FALSE(current().settings.notifyTest);
  EXPECT_EQ(outLines().back(), "通知:已设置1个通知地址，每次运行结束都发送");
  EXPECT_NE(logLines().back().find(R"({"level":"info","targets":1,"notifyOn":"always",)"), std::string::npos)
      << logLines().back();
}

TEST_F(ReadConfigStage, AProxyIsNamedByItsHostAndPortNeverItsUserOrPassword) {
  struct Case {
    const char* file;
    std::optional<std::string> address;  // the setting: nullopt, the environment's; "": none
    std::vector<std::string> lines;      // after the echo line
    const char* event;                   // the log's last event; empty: none of the proxy
  } cases[] = {
      {"ratio: 1\n", std::nullopt, {}, ""},
      {"ratio: 1\nproxy:\n", std::nullopt, {}, ""},
      {"ratio: 1\nProxy: \"\"\n",
       "",
       {"代理:不使用代理，Buff、悠悠有品和通知的请求都直接发送（不管系统设置的代理）"},
       R"({"level":"info","proxy":"",)"},
      {"ratio: 1\nproxy: http://127.0.0.1:7890\n",
       "http://127.0.0.1:7890",
       {"代理:Buff、悠悠有品和通知的请求都经由代理 127.0.0.1:7890 发送"},
       R"({"level":"info","proxy":"127.0.0.1:7890","scheme":"http",)"},
      {"ratio: 1\nproxy: socks5h://shop:tok1@Proxy.Example:1081\n",
       "socks5h://proxy.example:1081",
       {"代理:Buff、悠悠有品和通知的请求都经由代理 proxy.example:1081 发送（使用 config.txt 里的用户名和密码）"},
       R"({"level":"info","proxy":"proxy.example:1081","scheme":"socks5h",)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    freshRun();
    commandLineIs({});
    dir.write("config.txt", c.file);
    const std::size_t before = outLines().size();
    const std::size_t logBefore = logLines().size();
    ASSERT_TRUE(runReadConfig());
    const std::optional<Proxy>& proxy = current().settings.proxy;
    ASSERT_EQ(proxy.has_value(), c.address.has_value());
    if (proxy) {
      EXPECT_EQ(proxy->direct() ? std::string() : proxy->address(), *c.address);
    }
    std::vector<std::string> lines = outLines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "最大上架数量:200 打开页面时间间隔:0秒 价格系数1.00");
    lines.erase(lines.begin());
    EXPECT_EQ(lines, c.lines);
    const std::vector<std::string> log = logLines();
    if (*c.event) {
      EXPECT_EQ(log.back().rfind(c.event, 0), 0u) << log.back();
    } else {
      EXPECT_EQ(log.size(), logBefore + 1) << "the echo line's event alone";
    }
  }
  EXPECT_EQ(out().find("tok1"), std::string::npos) << out();
  for (const std::string& line : logLines()) EXPECT_EQ(line.find("tok1"), std::string::npos) << line;
}

TEST_F(ReadConfigStage, RoundsStartOnlyFromAConfigThatCanBeUsed) {
  // A first run whose config.txt names rounds but holds a value that cannot be used stops like a
  // single run (the prompt, or the exit code unattended): the series would have no good settings,
  // notification targets included, to go on with.
  for (const char* file : {"ratio: 0\nevery: 60s\n", "ratio: 1\nevery: 60s\nnotifyOn: sometimes\n",
                           "ratio: 1\nevery: 60s\nkeepReportsDays: -1\n"}) {
    SCOPED_TRACE(file);
    freshRun();
    commandLineIs({});
    dir.write("config.txt", file);
    EXPECT_FALSE(runReadConfig());
    // The stop prompts, as the driver ends a single run's stop: in rounds it would not.
    EXPECT_EQ(current().settings.everySeconds, 0);
    EXPECT_EQ(outLines().back(), testsupport::kPrompt);
  }
  freshRun();
  dir.write("config.txt", "ratio: 1\nevery: 60s\n");
  ASSERT_TRUE(runReadConfig());
  EXPECT_EQ(current().settings.everySeconds, 60);
}

// The bytes of a text in UTF-16 little-endian, as Notepad saves "Unicode".
std::string utf16le(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

TEST_F(ReadConfigStage, AConfigSavedAsGbkIsReadAsGbkAndOneInNeitherEncodingStops) {
  // Notepad on a Chinese Windows saves "ANSI" as GBK (code page 936): 自动同步 is D7D4 B6AF CDAC B2BD.
  const std::string gbk = "ratio: 1\r\ndesc: \xD7\xD4\xB6\xAF\xCD\xAC\xB2\xBD\r\n";
  std::mt19937 random(936);
  std::string noise = "ratio: 1\n";
  for (int i = 0; i < 4096; ++i) noise += static_cast<char>(random() & 0xFF);
  const std::string echo = "最大上架数量:200 打开页面时间间隔:0秒 价格系数1.00";
  const std::string saveAsUtf8 =
      "解析配置文件出错，错误原因: config.txt 既不是 UTF-8 编码也不是 GBK 编码，请用记事本打开 config.txt，"
      "选择“另存为”，编码选 UTF-8 后保存，再重新运行";
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> lines;  // the whole console up to the prompt
    bool stops;
  } cases[] = {
      {"GBK", gbk, {"config.txt 不是 UTF-8 编码，已按 GBK 读取；建议另存为 UTF-8", echo}, false},
      {"UTF-8", "ratio: 1\ndesc: 自动同步\n", {echo}, false},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBFratio: 1\ndesc: 自动同步\n", {echo}, false},
      {"UTF-16 with a byte-order mark, which the YAML reader decodes",
       "\xFF\xFE" + utf16le(u"ratio: 1\ndesc: 自动同步\n"),
       {echo},
       false},
      {"UTF-16 without one", utf16le(u"ratio: 1\ndesc: 自动同步\n"), {echo}, false},
      {"a GBK lead byte cut off at the end", gbk.substr(0, gbk.size() - 3), {saveAsUtf8}, true},
      {"a byte-order mark of UTF-8 before GBK", "\xEF\xBB\xBF" + gbk, {saveAsUtf8}, true},
      {"random bytes", noise, {saveAsUtf8}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    freshRun();
    commandLineIs({});
    dir.write("config.txt", c.file);
    const std::size_t before = outLines().size();
    const std::size_t logBefore = logLines().size();
    EXPECT_EQ(runReadConfig(), !c.stops);
    std::vector<std::string> lines = outLines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    if (c.stops) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), testsupport::kPrompt);
      lines.pop_back();
      const std::vector<std::string> log = logLines();
      ASSERT_EQ(log.size(), logBefore + 1);
      EXPECT_NE(log.back().find("\"message\":\"read config.txt error\""), std::string::npos) << log.back();
    } else {
      EXPECT_EQ(current().settings.remarkText, "自动同步");
      EXPECT_EQ(logLines().size(), logBefore + lines.size()) << "one event for each line";
    }
    EXPECT_EQ(lines, c.lines);
  }
}

TEST_F(ReadConfigStage, AnUnusableRatioStopsAfterTheEchoLine) {
  commandLineIs({});
  dir.write("config.txt", "ratio: -0.5\n");
  EXPECT_FALSE(runReadConfig());
  std::vector<std::string> lines = outLines();
  ASSERT_EQ(lines.size(), 3u) << out();
  EXPECT_EQ(lines[0], "最大上架数量:200 打开页面时间间隔:0秒 价格系数-0.50");
  EXPECT_EQ(lines[1], "价格系数(ratio)的值 -0.5 无效：价格系数必须是大于 0 的数字，请修改配置文件后重新运行");
}

}  // namespace

TEST(SampleConfig, TheZipsConfigPreviewsFirstAndSetsNoFloorGuardOrNotification) {
  // The config.txt a seller finds in the zip: a first double-click must only show the plan.
  auto file = platform::readFile(std::string(SHOPMIRROR_PROJECT_DIR) + "/packaging/windows/config.txt");
  ASSERT_TRUE(file) << file.error().text;
  std::string& text = *file;
  const auto s = parseConfigText(text);
  ASSERT_TRUE(s) << s.error();
  for (std::size_t i = 0; i < kSettingCount; ++i) EXPECT_FALSE(s->refused[i]) << kSettings[i].key;
  EXPECT_TRUE(s->settings.preview);
  EXPECT_EQ(s->settings.minPrice, 0.0) << "the floor is a commented example";
  EXPECT_EQ(s->settings.maxDrop, 0.0) << "the price guard is a commented example";
  EXPECT_TRUE(s->settings.notifyTargets.empty()) << "the notification address is a commented example";
  EXPECT_FALSE(s->settings.notifyAlways);
  // The guard's example line works once its "#" is taken away.
  const std::size_t example = text.find("# maxDrop: 30\n");
  ASSERT_NE(example, std::string::npos);
  const auto guarded = parseConfigText(text.replace(example, 2, ""));
  ASSERT_TRUE(guarded) << guarded.error();
  EXPECT_EQ(guarded->settings.maxDrop, 30.0);
  // So does the removal of old reports, off until then.
  EXPECT_EQ(s->settings.keepReportsDays, 0);
  const std::size_t keep = text.find("# keepReportsDays: 30\n");
  ASSERT_NE(keep, std::string::npos);
  const auto keeping = parseConfigText(text.replace(keep, 2, ""));
  ASSERT_TRUE(keeping) << keeping.error();
  EXPECT_EQ(keeping->settings.keepReportsDays, 30);
  // Rounds and onlyChanged, shown together for sellers who run rounds, are off until their "#" goes.
  EXPECT_EQ(s->everySeconds, 0);
  EXPECT_FALSE(s->settings.onlyChanged);
  for (const char* line : {"# every: 30m\n", "# onlyChanged: true\n"}) {
    const std::size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos) << line;
    text.replace(at, 2, "");
  }
  const auto rounds = parseConfigText(text);
  ASSERT_TRUE(rounds) << rounds.error();
  EXPECT_EQ(rounds->everySeconds, 30 * 60);
  EXPECT_TRUE(rounds->settings.onlyChanged);
  EXPECT_TRUE(ratioUsable(s->settings.ratio));
  // The quota lets all of the matches through or none: a whole CS2 inventory (1000 items at most) fits.
  EXPECT_GT(s->settings.maxCount, 1000);
}

// The guide in the zip stands on its own (the zip holds nothing else to read), every section that it
// or the sample config.txt names is there, the one config.txt names for notifications is about them,
// and the start-up line it quotes is the sample's.
TEST(SampleConfig, TheGuideIsWholeAndHasEverySectionNamed) {
  const std::string folder = std::string(SHOPMIRROR_PROJECT_DIR) + "/packaging/windows/";
  const auto config = platform::readFile(folder + "config.txt");
  const auto guide = platform::readFile(folder + "使用说明.txt");
  ASSERT_TRUE(config && guide);
  EXPECT_EQ(guide->find("README"), std::string::npos);

  // The heading line of the guide's section `numeral` (such as 九), or empty text.
  const auto heading = [&](const std::string& numeral) {
    const std::size_t at = guide->find("\n" + numeral + "、");
    return at == std::string::npos ? std::string() : guide->substr(at + 1, guide->find('\n', at + 1) - at - 1);
  };
  // The numeral of every "第…节" in a text.
  const auto sectionsNamed = [](const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = text.find("第"); at != std::string::npos; at = text.find("第", at + 1)) {
      const std::size_t end = text.find("节", at);
      if (end != std::string::npos && end - at <= 3 * 3) out.push_back(text.substr(at + 3, end - at - 3));
    }
    return out;
  };
  for (const std::string* text : {&*config, &*guide}) {
    for (const std::string& numeral : sectionsNamed(*text)) EXPECT_NE(heading(numeral), "") << "第" << numeral << "节";
  }
  const std::size_t notify = config->find("使用说明.txt 第");
  ASSERT_NE(notify, std::string::npos);
  const std::vector<std::string> named = sectionsNamed(config->substr(notify));
  ASSERT_FALSE(named.empty());
  EXPECT_NE(heading(named[0]).find("通知"), std::string::npos) << heading(named[0]);

  const auto s = parseConfigText(*config);
  ASSERT_TRUE(s) << s.error();
  const std::string echo = fmt::format("最大上架数量:{} 打开页面时间间隔:{}秒 价格系数{:.2f}", s->settings.maxCount,
                                       s->settings.interval, s->settings.ratio);
  EXPECT_NE(guide->find(echo), std::string::npos) << echo;
}

// The rows of the README's tables of config.txt's keys (one per language) after the table's header:
// each row's cells, in backquotes or not, without the backquotes.
std::vector<std::vector<std::string>> readmeRows(const std::string& readme, const std::string& header) {
  std::vector<std::vector<std::string>> rows;
  std::size_t at = readme.find("\n" + header + "\n");
  EXPECT_NE(at, std::string::npos) << "no table headed " << header;
  if (at == std::string::npos) return rows;
  EXPECT_EQ(readme.find("\n" + header + "\n", at + 1), std::string::npos) << "two tables headed " << header;
  std::size_t line = readme.find('\n', at + 1) + 1;
  line = readme.find('\n', line) + 1;  // the |---| row
  while (line < readme.size() && readme[line] == '|') {
    const std::size_t end = readme.find('\n', line);
    const std::string row = readme.substr(line, end - line);
    const std::size_t open = row.find('`'), close = row.find('`', open + 1), bar = row.find('|', 1);
    EXPECT_TRUE(open != std::string::npos && close != std::string::npos && close < bar) << row;
    std::vector<std::string> cells;
    std::size_t from = 1;
    for (std::size_t to = row.find('|', from); to != std::string::npos; from = to + 1, to = row.find('|', from)) {
      const std::string raw = row.substr(from, to - from);
      std::string cell;
      for (char c : trimBlanks(raw))
        if (c != '`') cell += c;
      cells.push_back(cell);
    }
    rows.push_back(cells);
    line = end + 1;
  }
  return rows;
}

TEST(Readme, ListsEveryKeyOfConfigTxtOncePerLanguage) {
  const auto file = platform::readFile(std::string(SHOPMIRROR_PROJECT_DIR) + "/README.md");
  ASSERT_TRUE(file) << file.error().text;
  const std::string& readme = *file;
  std::vector<std::string> program, absent;
  for (const SettingRow& row : kSettings) {
    program.emplace_back(row.key);
    absent.emplace_back(row.absent);
  }
  auto column = [](const std::vector<std::vector<std::string>>& rows, std::size_t cell) {
    std::vector<std::string> cells;
    for (const auto& row : rows) cells.push_back(row.size() > cell ? row[cell] : "");
    return cells;
  };
  EXPECT_EQ(column(readmeRows(readme, "| 键 | 作用 | 不写时 |"), 0), program);
  const auto english = readmeRows(readme, "| key | meaning | when absent |");
  EXPECT_EQ(column(english, 0), program);
  // What each key is when absent, as the English table says it.
  EXPECT_EQ(column(english, 2), absent);
}

// What a round whose config.txt cannot be used keeps, as the README tells the seller of rounds.
TEST(Readme, NamesTheSettingsARoundKeepsFromTheLastGoodFile) {
  const auto file = platform::readFile(std::string(SHOPMIRROR_PROJECT_DIR) + "/README.md");
  ASSERT_TRUE(file) << file.error().text;
  const std::string sentence = "keeps the series' last good ";
  const std::size_t at = file->find(sentence);
  ASSERT_NE(at, std::string::npos);
  const std::size_t end = file->find(':', at);
  std::set<std::string> readme;
  for (std::size_t open = file->find('`', at); open < end; open = file->find('`', open + 1)) {
    const std::size_t close = file->find('`', open + 1);
    readme.insert(file->substr(open + 1, close - open - 1));
    open = close;
  }
  std::set<std::string> kept;
  for (const SettingRow& row : kSettings)
    if (row.keptInRounds) kept.emplace(row.key);
  EXPECT_EQ(readme, kept);
}
