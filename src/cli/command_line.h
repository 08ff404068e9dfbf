#pragma once

#include <optional>
#include <string>

#include "core/text.h"
#include "sim/drive_demo.h"

// What the command line asks for: the window, or one of the commands that
// run without a window (apply a profile to loggers, read one logger).
enum class Command { Window, Apply, Read, Help, Version, Invalid };

struct CommandLine {
  Command command = Command::Window;
  std::optional<DemoRequest> demo;
  std::string profile;                // apply: the profile file
  bool each = false;                  // apply: every logger plugged in, until stopped
  bool all = false;                   // apply: every logger present at once
  std::string record;                 // apply: the CSV file to append to; empty: none
  std::optional<int> timeoutSeconds;  // apply, read: give up waiting for a logger
  bool json = false;                  // read: as JSON
  std::string error;                  // Invalid: what was not understood
};

CommandLine ParseCommandLine(int argc, const char* const* argv);

// Whether the window's command line holds one of Qt's own options
// (-platform, -style=fusion, --reverse, ...), which only QApplication can take
// out before the line is judged. False for the commands without a window,
// whose arguments are all the tool's own.
bool HasQtOption(int argc, const char* const* argv);

// Exit statuses, as --help and the manual page list them.
namespace exit_status {
inline constexpr int Ok = 0;              // verified, or the window closed
inline constexpr int ProfileInvalid = 1;  // the profile does not validate
inline constexpr int CannotWrite = 1;     // the record or standard output cannot be written
inline constexpr int Usage = 2;           // the command line was not understood
inline constexpr int LoggerFailed = 3;    // delivery, upgrade, or the read-back differs
inline constexpr int NoLogger = 4;        // none came within --timeout
inline constexpr int ToolRunning = 5;     // another copy runs, or its lock cannot be trusted
inline constexpr int UpgradeCut = 6;      // a second signal cut a firmware upgrade short
// Ended by a signal before any logger was configured: as a shell reports a
// command a signal ended, 130 for Ctrl+C.
inline constexpr int StoppedBy(int signal) { return 128 + signal; }
}  // namespace exit_status

// Both shown through Tr(), in the user's language.
inline constexpr const char* kUsage = N_(
    "Usage: thlogger-config [--demo=KIND[:DIR]]\n"
    "  or:  thlogger-config apply PROFILE [--all] [--each] [--record FILE]\n"
    "                                     [--timeout SECONDS] [--demo=KIND[:DIR]]\n"
    "  or:  thlogger-config read [--json] [--timeout SECONDS] [--demo=KIND[:DIR]]\n"
    "Try 'thlogger-config --help' for more information.\n");

// Kept in step with packaging/thlogger-config.1.
inline constexpr const char* kHelp = N_(
    "Usage: thlogger-config [--demo=KIND[:DIR]]\n"
    "  or:  thlogger-config apply PROFILE [--all] [--each] [--record FILE]\n"
    "                                     [--timeout SECONDS] [--demo=KIND[:DIR]]\n"
    "  or:  thlogger-config read [--json] [--timeout SECONDS] [--demo=KIND[:DIR]]\n"
    "Configure USB temperature/humidity data loggers.\n"
    "\n"
    "Without a command the tool opens its window and works with the loggers\n"
    "plugged in.\n"
    "\n"
    "Commands, without a window (messages and progress go to standard error):\n"
    "  apply PROFILE           configure the next logger plugged in from PROFILE,\n"
    "                          upgrading older firmware first, then read it again\n"
    "                          and compare\n"
    "    --all                 every logger plugged in, all at once, each verified\n"
    "                          and named by its USB port and device ID\n"
    "    --each                go on: every logger plugged in afterwards gets the\n"
    "                          same profile, keeping its own device ID, until Ctrl+C\n"
    "    --record FILE         append one CSV line per logger to FILE\n"
    "    --timeout SECONDS     give up when no logger comes within SECONDS\n"
    "  read                    print the plugged logger's parameters and exit\n"
    "    --json                as JSON\n"
    "\n"
    "Options:\n"
    "  --demo=drive[:DIR]      plug in a virtual drive logger\n"
    "  --demo=hid[:DIR]        plug in a virtual HID logger\n"
    "  --demo=old-drive[:DIR]  a virtual drive logger with older firmware\n"
    "  --demo=old-hid[:DIR]    a virtual HID logger with older firmware\n"
    "  --demo=station:N[:DIR]  N virtual drive loggers and N virtual HID loggers\n"
    "                          at once (N from 1 to 32), every third with older\n"
    "                          firmware, each in a folder of its own; fault\n"
    "                          names in a logger's FAULTS file give it faults\n"
    "                          (:DIR keeps the loggers' files in DIR;\n"
    "                          without it a scratch folder goes at exit)\n"
    "  --help                  show this help and exit\n"
    "  --version               show the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0  every logger configured and verified (or the window closed)\n"
    "  1  the profile does not validate, the record cannot be written, or the\n"
    "     result could not be written to standard output\n"
    "  2  the command line was not understood\n"
    "  3  a logger failed: delivery, upgrade, or a read-back that differs\n"
    "  4  no logger came within --timeout\n"
    "  5  another copy of the tool (or its calibration tool) is running, or\n"
    "     the lock that keeps a second copy out cannot be trusted\n"
    "  6  stopped by a second signal during a firmware upgrade: the logger may\n"
    "     be left without working firmware (a first signal lets it finish)\n"
    "  128+N  stopped by signal N before any logger was configured\n"
    "     (130 for Ctrl+C, 143 for SIGTERM, 129 for SIGHUP)\n");
