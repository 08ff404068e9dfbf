#pragma once

#include <string>

#include "core/ports.h"

// The PC clock through the C library's local time, in the zone TZ names
// (else /etc/localtime). The zone rules are read once, and again only when
// the zone file has changed (an inotify watch on its folder, where the link
// is replaced whole); without a watch, on every reading. One thread's.
class SystemClock : public ClockPort {
 public:
  explicit SystemClock(std::string zoneFile = "/etc/localtime");
  ~SystemClock() override;
  SystemClock(const SystemClock&) = delete;
  SystemClock& operator=(const SystemClock&) = delete;

  ClockReading now() const override;
  int32_t standardOffsetMinutes() const override;

 private:
  void followZone() const;

  std::string zoneName_;  // the zone file's name in the watched folder
  int watch_ = -1;        // inotify descriptor; -1: none
  mutable bool zoneRead_ = false;
};
