/*
 * Runs the in-memory HID port. Each added logger gets a shared Device with its own lock, condition
 * variable, connection number and queue of timed answers. Each channel keeps the Device and the
 * connection number it was opened under. A write hands the report to the logger under the lock and
 * queues any answer with a due time. A read waits on the condition variable until the front answer
 * is due, its deadline passes or its connection ends. Connecting again raises the connection
 * number, so older channels answer Gone. ReturnIfDue handles a returning re-enumeration, the
 * unplug switch and the look hook, and enumerate, open and present call it under each device's
 * lock.
 */
#include "sim/memory_hid.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;
using Device = MemoryHidPort::Device;

// A limit below zero waits for as long as it takes.
std::optional<Clock::time_point> Deadline(int limitMs) {
  // For example, a limit of 0 gives a deadline of now, so a read with no answer due returns
  // TimedOut at once.
  if (limitMs < 0) return std::nullopt;
  return Clock::now() + std::chrono::milliseconds(limitMs);
}

// Waits for a change, at most until `until` when there is one.
void WaitFor(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
             std::optional<Clock::time_point> until) {
  // A wakeup may come without a change; every caller loops and checks its conditions again after
  // waiting.
  if (until)
    changed.wait_until(lock, *until);
  else
    changed.wait(lock);
}

// A fresh connection to the logger: what plug() does.
void Connect(Device& d) {
  // Raising connection makes every channel opened before fail connected() for good. Clearing the
  // queue drops answers meant for the old connection, and the notify wakes blocked reads and
  // writes so they see this.
  d.returnAt.reset();
  d.logger->plugIn();
  ++d.connection;
  d.answers.clear();
  d.changed.notify_all();
}

// Pulled out: what unplug() does.
void Disconnect(Device& d) {
  // connection is left as it is. Old channels fail because plugged() is false, and they keep
  // failing after a later Connect, which raises the number.
  d.returnAt.reset();
  d.logger->unplug();
  d.answers.clear();
  d.changed.notify_all();
}

// Takes the faults set meanwhile, follows the unplug switch, then brings a
// logger back from re-enumerating once its absence is over; under the
// device's lock.
void ReturnIfDue(Device& d) {
  if (!d.logger) return;
  if (d.look) {
    // The hold is read before the hook runs, so a hook that lifts holdWrites wakes the writers
    // waiting in write(). Setting a hold needs no wakeup.
    const bool held = d.faults.holdWrites;
    d.look(*d.logger, d.faults);
    if (held && !d.faults.holdWrites) d.changed.notify_all();
  }
  if (!d.unplugSwitch.empty()) {
    std::error_code ec;
    // An error from exists counts as no file. Only a change of state acts, so the logger is
    // disconnected once when the file appears and connected afresh once when it goes, not on every
    // look.
    const bool out = std::filesystem::exists(d.unplugSwitch, ec);
    if (out != d.pulledOut) {
      d.pulledOut = out;
      if (out)
        Disconnect(d);
      else
        Connect(d);
    }
  }
  // A Disconnect above cleared returnAt, so a logger pulled out by the switch does not come back
  // here on its own.
  if (d.returnAt && Clock::now() >= *d.returnAt) Connect(d);
}

class MemoryHidChannel : public HidChannel {
 public:
  MemoryHidChannel(std::shared_ptr<Device> device, uint64_t connection, HidAccess access)
      : device_(std::move(device)), connection_(connection), access_(access) {}

  HidRead read(HidReport& report, int limitMs) override {
    if (access_ != HidAccess::Read) return HidRead::Failed;
    const std::optional<Clock::time_point> deadline = Deadline(limitMs);
    Device& d = *device_;
    std::unique_lock<std::mutex> lock(d.mutex);
    for (;;) {
      if (!d.connected(connection_)) return HidRead::Gone;
      const Clock::time_point now = Clock::now();
      // Only the front answer is checked. write() queues answers with due times that never
      // decrease, so the front is always the earliest.
      if (!d.answers.empty() && d.answers.front().due <= now) {
        report = d.answers.front().report;
        d.answers.pop_front();
        return HidRead::Report;
      }
      if (deadline && now >= *deadline) return HidRead::TimedOut;
      // Waits until the earlier of the deadline and the front answer's due time. With no limit and
      // an empty queue it waits for a notify.
      std::optional<Clock::time_point> until = deadline;
      if (!d.answers.empty())
        until = until ? std::min(*until, d.answers.front().due) : d.answers.front().due;
      WaitFor(d.changed, lock, until);
    }
  }

  HidWriteResult write(const HidReport& report, int limitMs) override {
    if (access_ != HidAccess::Write) return {HidWrite::Failed, 0};
    const std::optional<Clock::time_point> deadline = Deadline(limitMs);
    Device& d = *device_;
    std::unique_lock<std::mutex> lock(d.mutex);
    for (;;) {
      if (!d.connected(connection_)) return {HidWrite::Gone, 0};
      // A held write waits until the hold is lifted (by setLinkFaults or the look hook), the
      // connection ends or the deadline passes.
      if (!d.faults.holdWrites) break;
      if (deadline && Clock::now() >= *deadline) return {HidWrite::TimedOut, 0};
      WaitFor(d.changed, lock, deadline);
    }
    // Part of a report is no report to the logger.
    if (d.faults.shortCount > 0 && d.faults.shortCount < kHidReportSize)
      return {HidWrite::Written, d.faults.shortCount};

    // The logger sees the report only after the hold and short-count checks, and under the
    // device's lock, so edit() and the look hook never run at the same time as handle().
    const std::optional<HidReport> answer = d.logger->handle(report);
    if (d.logger->takeReenumeration()) {
      // Gone as the report arrived, back after a while as a fresh connection.
      d.logger->unplug();
      // With goneAfterUpgrade no return time is set, so the logger stays away until plug() is
      // called. Either way plugged() is now false, and the block below clears the queue.
      if (!d.logger->faults.goneAfterUpgrade)
        d.returnAt = Clock::now() + d.logger->reenumerateAbsence;
    }
    if (!d.logger->plugged()) {
      // Pulled out as the report arrived: it was taken, but nothing follows.
      d.answers.clear();
      d.changed.notify_all();
      return {HidWrite::Written, kHidReportSize};
    }
    if (answer) {
      // Answers leave in the order their requests came, whatever the latency did since.
      Clock::time_point due = Clock::now() + d.logger->answerDelay();
      // For example, if the previous answer is due at t+50ms and the latency now gives t+10ms,
      // this one is also due at t+50ms, so the order is kept.
      if (!d.answers.empty()) due = std::max(due, d.answers.back().due);
      d.answers.push_back({due, *answer});
      d.changed.notify_all();
    }
    return {HidWrite::Written, kHidReportSize};
  }

 private:
  std::shared_ptr<Device> device_;
  uint64_t connection_;
  HidAccess access_;
};

}  // namespace

MemoryHidPort::~MemoryHidPort() {
  for (const std::shared_ptr<Device>& device : devices_) {
    std::lock_guard<std::mutex> lock(device->mutex);
    // Channels hold the Device through shared_ptr and can outlive the port. A null logger makes
    // connected() false for them, makes edit() skip, and the notify wakes anything blocked.
    device->logger = nullptr;
    device->answers.clear();
    device->changed.notify_all();
  }
  if (changes_ >= 0) ::close(changes_);
}

std::string MemoryHidPort::Path(std::size_t index) { return "/dev/vhidraw" + std::to_string(index); }

std::size_t MemoryHidPort::add(VirtualHidLogger& logger, uint16_t release, uint16_t productId,
                               uint16_t vendorId) {
  auto device = std::make_shared<Device>();
  device->logger = &logger;
  // The path uses the count before the push, which is the index returned below, so every path is
  // unique.
  device->id = {vendorId, productId, release, Path(devices_.size())};
  // Channels opened before any plug() carry connection 1.
  device->connection = 1;
  devices_.push_back(std::move(device));
  return devices_.size() - 1;
}

void MemoryHidPort::plug(std::size_t index) {
  Device& d = *devices_.at(index);
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    // Connect runs even when the logger is already plugged in, so plug() always starts a fresh
    // connection.
    if (d.logger) Connect(d);
  }
  // The eventfd exists only after tellChanges(). The write's result is ignored.
  if (changes_ >= 0) static_cast<void>(::eventfd_write(changes_, 1));
}

void MemoryHidPort::unplug(std::size_t index) {
  Device& d = *devices_.at(index);
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    if (d.logger) Disconnect(d);
  }
  if (changes_ >= 0) static_cast<void>(::eventfd_write(changes_, 1));
}

void MemoryHidPort::tellChanges() {
  // Created once; later calls keep the first descriptor.
  if (changes_ < 0) changes_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

void MemoryHidPort::takeChanges() {
  eventfd_t count = 0;
  // Reading resets the eventfd's counter to zero. Being non-blocking, it returns at once when
  // nothing is pending.
  if (changes_ >= 0) static_cast<void>(::eventfd_read(changes_, &count));
}

void MemoryHidPort::setUnplugSwitch(std::size_t index, std::string path) {
  Device& d = *devices_.at(index);
  std::lock_guard<std::mutex> lock(d.mutex);
  d.unplugSwitch = std::move(path);
  // pulledOut starts false, so the first look that finds the file disconnects the logger.
  d.pulledOut = false;
}

void MemoryHidPort::setLookHook(std::size_t index, LookHook hook) {
  Device& d = *devices_.at(index);
  std::lock_guard<std::mutex> lock(d.mutex);
  d.look = std::move(hook);
}

void MemoryHidPort::setLinkFaults(std::size_t index, LinkFaults faults) {
  Device& d = *devices_.at(index);
  std::lock_guard<std::mutex> lock(d.mutex);
  d.faults = faults;
  d.changed.notify_all();  // a held write goes on once the fault is lifted
}

std::vector<HidInterface> MemoryHidPort::enumerate() {
  std::vector<HidInterface> found;
  for (const std::shared_ptr<Device>& device : devices_) {
    std::lock_guard<std::mutex> lock(device->mutex);
    ReturnIfDue(*device);
    // Only loggers still plugged after ReturnIfDue are listed, so a logger whose absence is over
    // shows up in this same call.
    if (device->logger && device->logger->plugged()) found.push_back(device->id);
  }
  return found;
}

std::shared_ptr<HidChannel> MemoryHidPort::open(const std::string& path, HidAccess access,
                                                HidOpen& result) {
  for (const std::shared_ptr<Device>& device : devices_) {
    if (device->id.path != path) continue;
    std::lock_guard<std::mutex> lock(device->mutex);
    ReturnIfDue(*device);
    // A path found for a logger that is not plugged in ends the search and answers Gone.
    if (!device->logger || !device->logger->plugged()) break;
    result = HidOpen::Opened;
    return std::make_shared<MemoryHidChannel>(device, device->connection, access);
  }
  result = HidOpen::Gone;
  return nullptr;
}

bool MemoryHidPort::present(const std::string& path) {
  for (const std::shared_ptr<Device>& device : devices_) {
    if (device->id.path != path) continue;
    std::lock_guard<std::mutex> lock(device->mutex);
    ReturnIfDue(*device);
    return device->logger && device->logger->plugged();
  }
  return false;
}
