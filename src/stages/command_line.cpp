// The command line: the options, the usage text, and the answer to help or a malformed line.
#include "stages/command_line.h"

#include <fmt/format.h>

#include "core/console.h"
#include "os/platform.h"
#include "run/outcome.h"
#include "stages/config_file.h"
#include "text/text.h"

namespace {

// show: a whole UTF-8 character when one starts there, otherwise the byte.
std::string quoteFirstLetter(std::string_view s) {
  // Guards the read of s[0] below; the parser's own call passes at least one byte, since it skips
  // arguments shorter than two.
  if (s.empty()) return "''";
  auto lead = static_cast<unsigned char>(s[0]);
  std::size_t len = 1;
  // The lead byte fixes the length. C0 and C1 could only start overlong forms and F5 and above
  // would pass U+10FFFF, so they keep length 1 and end up as hex escapes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
  }
  // The size test comes first, so a character cut off at the end is never read past it: E4 B8
  // alone has length 3 but size 2, and is shown as '\xe4'.
  bool whole = len > 1 && len <= s.size();
  for (std::size_t k = 1; whole && k < len; ++k) whole = (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80;
  if (whole) return "'" + std::string(s.substr(0, len)) + "'";
  switch (lead) {
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    case '\a': return "'\\a'";
    case '\b': return "'\\b'";
    case '\f': return "'\\f'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case '\v': return "'\\v'";
    default: break;
  }
  // Control bytes without a short escape, DEL, and bytes that start no complete character: 0x1b
  // gives '\x1b'.
  if (lead < 0x20 || lead >= 0x7F) return fmt::format("'\\x{:02x}'", lead);
  return "'" + std::string(1, s[0]) + "'";
}

}  // namespace

// Reads left to right and returns at the first help request or error, so in "--help --bad" the
// unknown flag is never reached. Values stored before that point stay in the result.
CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine r;
  auto fail = [&r](std::string error) {
    r.outcome = CommandLine::Outcome::Error;
    r.error = std::move(error);
    return r;
  };
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Positional arguments and a lone "-" are ignored.
    if (arg.size() < 2 || arg[0] != '-') continue;

    if (arg[1] != '-') {
      // Only the first letter decides: -hx is help, while -xh is an error that names 'x' and
      // quotes the whole group.
      std::string_view shorthands = std::string_view(arg).substr(1);
      if (shorthands[0] == 'h') {
        r.outcome = CommandLine::Outcome::Help;
        return r;
      }
      return fail(fmt::format("unknown shorthand flag: {} in -{}", quoteFirstLetter(shorthands), shorthands));
    }

    if (arg.size() == 2) break;  // "--" ends the options
    std::string_view name = std::string_view(arg).substr(2);
    // name has at least one character here because a bare "--" has already left the loop. Refuses
    // forms such as ---preview and --=5.
    if (name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
    // Without '=' eq is npos, and substr then yields the whole name as the flag.
    std::size_t eq = name.find('=');
    std::string_view flag = name.substr(0, eq);
    bool* boolean = flag == "preview"       ? &r.preview
                    : flag == "no-wait"     ? &r.noWait
                    : flag == "notify-test" ? &r.notifyTest
                                            : nullptr;
    if (boolean != nullptr) {
      // A boolean option: alone it means true, and it never takes the next argument as its value.
      if (eq == std::string_view::npos) {
        *boolean = true;
        continue;
      }
      // "--preview=" gives an empty value, which parseBoolText refuses rather than taking as true.
      const std::string value(name.substr(eq + 1));
      std::optional<bool> v = parseBoolText(value);
      if (!v)
        return fail(fmt::format("invalid argument {} for {} flag: {}", quoteQ(value), quoteQ("--" + std::string(flag)),
                                kInvalidSyntax));
      *boolean = *v;
      continue;
    }
    if (flag != "maxCount" && flag != "every" && flag != "folder") {
      if (flag == "help") {
        r.outcome = CommandLine::Outcome::Help;
        return r;
      }
      return fail(fmt::format("unknown flag: --{}", flag));
    }
    std::string value;
    // Splits at the first '=' only, so --folder=a=b gives "a=b"; "--folder=" counts as given, with
    // an empty value.
    if (eq != std::string_view::npos) {
      value = std::string(name.substr(eq + 1));
    } else if (i + 1 < args.size()) {
      // Advancing i keeps the value from being parsed as an option too: "--every --preview" sets
      // every to "--preview" and leaves preview off.
      value = args[++i];  // taken even when it starts with a hyphen
    } else {
      return fail("flag needs an argument: " + arg);
    }
    if (flag == "every") {
      // Judged with config.txt's key, after the echo line, by the same rule.
      r.every = std::move(value);
      continue;
    }
    if (flag == "folder") {
      // Judged by start-up, which makes it the program folder.
      r.folder = std::move(value);
      continue;
    }
    // Accepts a sign, base prefixes and underscores: 0x10 is 16, 010 is 8, 1_000 is 1000. Zero and
    // negative numbers pass as well.
    const tl::expected<std::int64_t, std::string> v = parseIntegerLiteral(value);
    if (!v) {
      return fail(fmt::format("invalid argument {} for {} flag: {}", quoteQ(value), quoteQ("--maxCount"), v.error()));
    }
    r.maxCount = *v;
  }
  return r;
}

// The text is a format string, so a literal brace added to it must be doubled.
std::string usageText(std::string_view programName) {
  return fmt::format(
      "Usage of {}:\n"
      "      --every string   每隔一段时间运行一轮，如 30m、2h、90s（只写数字表示分钟，最短 60 秒）\n"
      "      --folder string  账号文件夹：config.txt、导出文件、日志、reports 和 state "
      "都在这里（不写时是程序所在的文件夹）\n"
      "      --maxCount int   maxCount (default 200)\n"
      "      --no-wait        无人值守：停下时不等待按键，直接结束，退出码说明结果（供任务计划使用）\n"
      "      --notify-test    给 config.txt 里的每个通知地址(notify)发一条测试消息，显示结果后退出\n"
      "      --preview        只预览将要改价和上架的饰品，不做任何修改\n",
      programName);
}

std::optional<int> answerHelpOrError(const CommandLine& cl, std::string_view programName) {
  switch (cl.outcome) {
    case CommandLine::Outcome::Run: break;
    case CommandLine::Outcome::Help:
      platform::writeInheritedStderr(consoleSafe(usageText(programName)));
      say(kHelpNotice);
      return kExitFailure;
    case CommandLine::Outcome::Error:
      // cl.error carries no line end, so one is added here to keep the usage on its own line.
      platform::writeInheritedStderr(consoleSafe(cl.error + "\n"));
      platform::writeInheritedStderr(consoleSafe(usageText(programName)));
      say(cl.error);
      return kExitFailure;
  }
  return std::nullopt;
}
