#include "app/read_back.h"

#include <memory>
#include <string_view>

#include "app/form_model.h"
#include "app/poll_pass.h"
#include "core/control_ids.h"
#include "core/text.h"
#include "delivery/configure_flow.h"
#include "formats/config_block.h"
#include "formats/image_decoder.h"
#include "formats/logger_image.h"
#include "settings/validation.h"

namespace {

// The passes a decode leaves work for (the alarms in the logger's unit, then
// the recording time); a form still busy after these is taken as it is.
constexpr int kSettlePasses = 10;

class QuietMessages : public MessagePort {
 public:
  void show(std::string_view, MessageIcon) override {}
};

}  // namespace

bool LoggerHoldsBlock(const ToolState& state, const ConfigBlock& sent) {
  auto scratch = std::make_unique<ToolState>();  // large: not on the stack
  QuietMessages quiet;
  FormModel form(*scratch);
  scratch->ports.form = &form;
  scratch->ports.messages = &quiet;
  scratch->ports.clock = state.ports.clock;
  InitialiseForm(*scratch);
  scratch->image = state.image;
  ExtractHeader(scratch->image, scratch->device);
  const bool drive = scratch->device.fwVersionHigh < 0x30;
  const bool decoded = drive ? DecodeDriveImage(*scratch, true) : DecodeHidImage(*scratch, true);
  if (!decoded) return false;
  // An HID logger's image does not tell its LED flash times, so the form
  // keeps what was typed: here, what was sent. Without this, any time but
  // the initial 0 was judged a difference.
  if (!drive)
    for (const int id : {ctl::RecordLedFlash, ctl::AlarmLedFlash})
      form.setText(id, state.form().text(id));
  for (int i = 0; i < kSettlePasses && !FormAtRest(*scratch); ++i) ConfigureFlow(*scratch);
  if (!ValidateSettings(*scratch) || !BuildConfigBlock(*scratch)) return false;
  return SettingsDigest(BlockBytes(scratch->block)) == SettingsDigest(BlockBytes(sent));
}

void JudgeReadBack(ToolState& state) {
  PollState& poll = state.poll;
  if (poll.readBack != ReadBack::Due) return;
  if (state.form().text(ctl::DeviceId) != poll.readBackId) {
    poll.readBack = ReadBack::None;
    return;
  }
  poll.readBack = LoggerHoldsBlock(state, state.sentBlock) ? ReadBack::Holds : ReadBack::Differs;
  if (poll.readBack == ReadBack::Differs) state.messages().show(Tr(kReadBackDiffers));
}
