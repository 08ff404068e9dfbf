/*
 * Turns argv into a CommandLine: a first argument of `apply` or `read` picks a command without a
 * window, and the rest are options checked against that command. Every refusal returns at once as
 * an Invalid line whose `error` says why. HasQtOption is a separate check, made only for the
 * window's line.
 */
#include "cli/command_line.h"

#include <charconv>
#include <string_view>

#include "core/text.h"

namespace {

// One week in seconds: 604800.
constexpr int kLongestTimeout = 7 * 24 * 3600;

CommandLine Refused(std::string why) {
  CommandLine line;
  line.command = Command::Invalid;
  line.error = std::move(why);
  return line;
}

CommandLine Unrecognized(std::string_view arg) {
  return Refused(Fill(Tr("unrecognized argument '{}'"), {arg}));
}

// "--name VALUE" or "--name=VALUE"; moves `i` past what it took. nullopt when
// `arg` is not the option; an empty value is refused by the caller.
std::optional<std::string_view> OptionValue(std::string_view name, int argc,
                                            const char* const* argv, int& i) {
  // `i` is moved past a separate value, so the caller's loop goes on after it.
  const std::string_view arg = argv[i];
  if (arg == name) {
    // "--timeout" given as the last argument yields an empty value, which Seconds and the --record
    // check both refuse.
    if (i + 1 >= argc) return std::string_view();
    return std::string_view(argv[++i]);
  }
  // "--timeout=30" yields "30"; "--timeoutx" is not this option, because the character after the
  // name must be '='.
  if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=')
    return arg.substr(name.size() + 1);
  return std::nullopt;
}

std::optional<int> Seconds(std::string_view text) {
  int value = 0;
  // from_chars takes no leading '+' or space. The end check refuses trailing text such as "10s". A
  // number too large for an int sets `ec` and is refused too.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 1 ||
      value > kLongestTimeout)
    return std::nullopt;
  return value;
}

// The options QGuiApplication and QApplication take out of argv (Qt 6),
// with one dash or two; anything else with a dash is for the tool to judge.
constexpr std::string_view kQtOptions[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qmljsdebugger",
    "qwindowgeometry", "geometry", "qwindowicon", "icon", "qwindowtitle", "title",
    "reverse", "session", "style", "stylesheet", "widgetcount", "display", "name",
    "nograb", "dograb", "visual", "ncols", "cmap", "fontengine", "testability",
};

bool IsQtOption(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  // "--style=fusion" and "-style" both come down to "style"; a lone "-" is not an option.
  arg.remove_prefix(arg[1] == '-' ? 2 : 1);
  arg = arg.substr(0, arg.find('='));
  for (std::string_view option : kQtOptions)
    if (arg == option) return true;
  return false;
}

}  // namespace

bool HasQtOption(int argc, const char* const* argv) {
  // After `apply` or `read` every argument is the tool's own.
  if (argc > 1 && (std::string_view(argv[1]) == "apply" || std::string_view(argv[1]) == "read"))
    return false;
  for (int i = 1; i < argc; ++i)
    if (IsQtOption(argv[i])) return true;
  return false;
}

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  int first = 1;
  if (argc > 1 && std::string_view(argv[1]) == "apply") {
    line.command = Command::Apply;
    first = 2;
  } else if (argc > 1 && std::string_view(argv[1]) == "read") {
    line.command = Command::Read;
    first = 2;
  }
  // Without a command, only --help, --version and --demo are taken; anything else is refused.
  const bool headless = line.command != Command::Window;
  for (int i = first; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // GNU programs answer these whatever else the line holds.
    if (arg == "--help" || arg == "--version") {
      // A fresh line is returned, so a demo or options read earlier are dropped. An argument
      // refused before this one has already ended the parse.
      CommandLine info;
      info.command = arg == "--help" ? Command::Help : Command::Version;
      return info;
    }
    DemoRequest demo;
    std::string demoRefused;
    if (ParseDemoOption(arg, demo, &demoRefused)) {
      if (line.demo) return Refused(Tr("only one --demo may be given"));
      line.demo = demo;
      continue;
    }
    // A non-empty `demoRefused` means the argument was a --demo option with a value that is not
    // taken.
    if (!demoRefused.empty()) return Refused(demoRefused);
    if (!headless) return Unrecognized(arg);
    if (const auto value = OptionValue("--timeout", argc, argv, i)) {
      line.timeoutSeconds = Seconds(*value);
      if (!line.timeoutSeconds)
        return Refused(Fill(Tr("--timeout takes a whole number of seconds from 1 to {}"),
                            {std::to_string(kLongestTimeout)}));
      continue;
    }
    if (line.command == Command::Apply) {
      if (arg == "--each") {
        line.each = true;
        continue;
      }
      if (arg == "--all") {
        line.all = true;
        continue;
      }
      if (const auto value = OptionValue("--record", argc, argv, i)) {
        if (value->empty()) return Refused(Tr("--record takes a file name"));
        line.record = std::string(*value);
        continue;
      }
      // Only the first bare argument becomes the profile. A second one, or an empty argument,
      // falls through to Unrecognized.
      if (!arg.empty() && arg[0] != '-' && line.profile.empty()) {
        line.profile = std::string(arg);
        continue;
      }
    }
    if (line.command == Command::Read && arg == "--json") {
      line.json = true;
      continue;
    }
    return Unrecognized(arg);
  }
  // This is checked after the loop, so the profile may come before or after the options.
  if (line.command == Command::Apply && line.profile.empty())
    return Refused(Tr("apply needs the profile to apply"));
  return line;
}
