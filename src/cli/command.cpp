#include "cli/command.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "cli/console.h"
#include "app/form_model.h"
#include "cli/headless.h"
#include "cli/station.h"
#include "app/hid_link.h"
#include "app/instance_guard.h"
#include "app/poll_pass.h"
#include "provision/profile.h"
#include "provision/provision_record.h"
#include "app/system_clock.h"
#include "app/tool_ports.h"
#include "core/codepage.h"
#include "core/control_ids.h"
#include "core/text.h"
#include "formats/config_block.h"

namespace {

// The version as the form shows it, without the caption before it.
std::string ShownVersion(const FormPort& form) {
  const std::string text = form.text(ctl::FwVersion);
  const std::size_t colon = text.find(':');
  return colon == std::string::npos ? text : text.substr(colon + 1);
}

}  // namespace

// The profile's fields, then what a profile leaves out: which logger it is.
std::string DescribeLoggerJson(ToolState& state) {
  nlohmann::ordered_json doc =
      nlohmann::ordered_json::parse(SaveProfile(state.form()), nullptr, false);
  doc["deviceId"] = state.form().text(ctl::DeviceId);
  doc["firmwareVersion"] = ShownVersion(state.form());
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

int RunCommandWithoutWindow(const CommandLine& line) {
  StopSignals stop;  // first: every thread started later has the signals blocked
  ConsoleMessages console;

  std::string profileText;
  std::string error;
  if (line.command == Command::Apply) {
    std::optional<std::string> text = ReadProfileFile(line.profile, error);
    if (!text) {
      console.show(error);
      return exit_status::ProfileInvalid;
    }
    profileText = std::move(*text);
    // A profile the form cannot take is said before anything else happens
    // (a demo's folder made, a logger waited for): loaded into a scratch
    // form that nobody sees.
    auto scratch = std::make_unique<ToolState>();  // large: not on the stack
    ConsoleMessages quiet(nullptr);
    SystemClock clock;
    FormModel scratchForm(*scratch);
    scratch->ports.form = &scratchForm;
    scratch->ports.messages = &quiet;
    scratch->ports.clock = &clock;
    InitialiseForm(*scratch);
    const ProfileLoad checked = LoadProfile(*scratch, profileText);
    if (!checked.ok) {
      console.show(ProfileMessage(checked.why, line.profile));
      return exit_status::ProfileInvalid;
    }
    // A record that cannot take a line is said now, not after the first logger.
    if (!line.record.empty()) {
      const RecordWrite usable = CheckProvisionRecord(line.record);
      if (!usable.ok) {
        console.show(usable.message);
        return exit_status::CannotWrite;
      }
    }
  }

  InstanceGuard guard;
  switch (guard.acquire()) {
    case GuardResult::ToolRunning:
      console.show(InstanceGuard::ToolRunningMessage());
      return exit_status::ToolRunning;
    case GuardResult::CalibrationRunning:
      console.show(InstanceGuard::CalibrationRunningMessage());
      return exit_status::ToolRunning;
    case GuardResult::Untrusted:
      console.show(guard.UntrustedMessage());
      return exit_status::ToolRunning;
    case GuardResult::Acquired: break;
  }

  auto state = std::make_unique<ToolState>();
  ToolPorts ports(*state, line.demo, error);
  if (!error.empty()) {
    console.line("thlogger-config: " + error);
    return 1;
  }
  for (const std::string& notice : ports.notices()) console.line("thlogger-config: " + notice);
  state->ports.messages = &console;
  FormModel form(*state);
  state->ports.form = &form;
  InitialiseForm(*state);
  // The window's picker starts at the PC's clock; so does this one.
  form.setDateTime(ctl::StartPicker, state->ports.clock->now().local);

  if (!CodePageAvailable()) console.show(NoCodePageMessage());

  ApplyRun apply{.profileText = std::move(profileText),
               .profileName = std::filesystem::path(line.profile).stem().string(),
               .record = line.record,
               .stop = stop,
               .console = console,
               .operatorName = OperatorName(),
               .host = HostName()};
  if (line.command == Command::Apply && line.all) {
    // Only the watcher reads the signals; the station ends each logger's
    // waits itself once it sees one.
    stop.watch([] {});
    const int status = RunStation(apply, *state, line.each, line.timeoutSeconds);
    stop.unwatch();
    return status;
  }
  HeadlessHooks hooks = ApplyHooks(apply, *state, form, console);
  hooks.describeJson = DescribeLoggerJson;

  // A stop cuts short a logger's answer awaited inside a pass. Unwatched
  // before the state goes.
  stop.watch([&hid = state->hid] { hid.abandonWaits(); });
  struct Unwatch {
    StopSignals& stop;
    ~Unwatch() { stop.unwatch(); }
  } unwatch{stop};

  // Last: stopped and joined before the form and the state it uses go.
  std::unique_ptr<HidReceiveThread> receiver;
  if (state->ports.hid) receiver = StartHidReceiveThread(*state, *state->ports.hid);

  HeadlessRun run(*state, console, &stop, std::move(hooks));
  const int status = line.command == Command::Apply ? run.apply(line.each, line.timeoutSeconds)
                                                    : run.read(line.json, line.timeoutSeconds);
  if (receiver) receiver->stop();
  return status;
}
