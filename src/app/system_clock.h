#pragma once

#include "core/ports.h"

// The PC clock through the C library's local time, in the zone TZ names
// (else /etc/localtime). The zone rules are read once, and again only when
// /etc/localtime has changed (an inotify watch on /etc, where the link is
// replaced whole); without a watch, on every reading. One thread's.
class SystemClock : public ClockPort {
 public:
  SystemClock();
  ~SystemClock() override;
  SystemClock(const SystemClock&) = delete;
  SystemClock& operator=(const SystemClock&) = delete;

  ClockReading now() const override;
  int32_t standardOffsetMinutes() const override;

 private:
  void followZone() const;

  int watch_ = -1;  // inotify descriptor; -1: none
  mutable bool zoneRead_ = false;
};
