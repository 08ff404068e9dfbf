#pragma once

#include "core/state.h"
#include "core/text.h"

// What the window and the commands say when a configured logger, read again,
// holds other settings than it was sent, or cannot be read again.
inline constexpr const char* kReadBackDiffers =
    N_("The logger holds other settings than were sent. Configure it again.");
inline constexpr const char* kReadBackUnreadable =
    N_("The logger could not be read again after its configuration. "
       "Make sure the device is connected well");

// The logger just read (its image in `state.image`) decoded into a form
// nobody sees, as the window shows a logger without Setup Lock, and encoded
// as Configure would encode it: true when it carries the settings of `sent`,
// its clock records aside. The visible form is left as it is, so a Setup
// Lock run keeps the settings it configures with.
bool LoggerHoldsBlock(const ToolState& state, const ConfigBlock& sent);

// After a logger has been read and decoded: when a block went to it and is
// still to be checked, judges what it holds and tells the user when it
// differs. A different logger read meanwhile leaves the check undone.
void JudgeReadBack(ToolState& state);
