#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/state.h"

inline constexpr int kPollPeriodMs = 50;
inline constexpr int kDriveUpgradePeriodMs = 2;
inline constexpr int kHidUpgradePeriodMs = 100;

// Sets every record to its start state and fills the form with its initial
// contents. Runs once when the main window has been created, before the
// first pass.
void InitialiseForm(ToolState& state);

// One pass of the poll timer, up to re-arming it: returns the period in
// milliseconds after which the next pass is due. The caller re-arms the timer
// and then calls RefreshClock.
int RunPollPass(ToolState& state);

// Whether the next pass is needed: a logger is there, something is to be
// done, the start or a change is recent, or a port cannot tell when its
// devices change. Otherwise passes rest until a change comes.
bool PassesDue(const ToolState& state, std::chrono::steady_clock::time_point now);

// A device or a mount may have changed: passes look for a while.
void NoteDeviceChange(ToolState& state, std::chrono::steady_clock::time_point now);

// No work a pass left for the next one is waiting: the form shows what the
// window shows once its timer has run (a decode leaves the recording time,
// which follows the channel's capacity, to the pass after it).
bool FormAtRest(const ToolState& state);

// What to tell the person when a logger disk's mount came to `result`, with
// the way to mount it by hand; nothing for a mount that worked or is on its way.
std::optional<std::string> MountFailure(const std::string& device, MountResult result,
                                        const std::string& error);

// Returns the form to its look without a logger.
void ResetForm(ToolState& state);

// Reads the connected HID logger's image and decodes it into the form, as an
// arrival does. A configured HID logger stays connected, so a check of what
// it took reads it again this way.
void ReadHidLogger(ToolState& state);
