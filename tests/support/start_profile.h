#pragma once

// The start form with a device name (and an interval) typed in, saved as a
// profile: what the tests and benchmarks of the commands without a window
// apply.

#include <memory>
#include <string>

#include "app/form_model.h"
#include "app/poll_pass.h"
#include "provision/profile.h"
#include "core/control_ids.h"
#include "support/memory_ports.h"

inline std::string StartFormProfile(const std::string& deviceName,
                                    const std::string& interval = {}) {
  auto state = std::make_unique<ToolState>();  // large: not on the stack
  FormModel form(*state);
  MemoryClock clock;
  state->ports.form = &form;
  state->ports.clock = &clock;
  InitialiseForm(*state);
  form.setDateTime(ctl::StartPicker, {2025, 3, 1, 8, 0, 0});
  form.setText(ctl::DeviceName, deviceName);
  // Not the initial 0: an HID logger's image does not tell these, which the
  // check of a configured logger must allow for.
  form.setText(ctl::RecordLedFlash, "5");
  form.setText(ctl::AlarmLedFlash, "10");
  if (!interval.empty()) form.setText(ctl::Interval, interval);
  return SaveProfile(form);
}
