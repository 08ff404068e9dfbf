#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cli/console.h"
#include "cli/headless.h"

class FormModel;

// What every logger of one `apply` run shares: the profile, the record, the
// signals and the run's console.
struct ApplyRun {
  std::string profileText;
  std::string profileName;  // the profile file's name without its extension
  std::string record;       // the CSV file to append to; empty: none
  StopSignals& stop;
  ConsoleMessages& console;
  std::string operatorName;  // for the record
  std::string host;
  // Fields greyed out for a logger are said once a run, as news.
  std::atomic<bool> notTakenSaid{false};
  // A record line could not be written: the run takes no further logger.
  std::atomic<bool> recordFailed{false};
};

// The hooks that make a HeadlessRun fill `form` (of `state`) from the
// profile and record each logger it finished with; `console` is the
// logger's (the run's, for a single logger). `onResult`, when given, also gets each logger.
HeadlessHooks ApplyHooks(ApplyRun& run, ToolState& state, FormModel& form, ConsoleMessages& console,
                         std::function<void(const ProvisionedLogger&)> onResult = {});

// `apply --all`: every logger plugged in, of both families, configured at
// once, each in a session of its own (its own state, form, ports narrowed to
// its USB port, and for an HID logger its own receive thread), so that one
// logger's waits never hold another's. `shared` holds the real ports (or a
// demo's), through which loggers are looked for one look at a time. With
// `each`, loggers plugged in later are taken too until a signal stops the
// run. Returns the exit status; ends with a summary line per logger.
int RunStation(ApplyRun& run, ToolState& shared, bool each, std::optional<int> timeoutSeconds);
