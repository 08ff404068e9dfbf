#include "app/system_clock.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "support/test_tool.h"

namespace {

// Sets TZ for one test and puts the previous value back afterwards.
class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    hadZone_ = tz != nullptr;
    if (hadZone_) savedZone_ = tz;
  }
  void TearDown() override {
    if (hadZone_) {
      setenv("TZ", savedZone_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  // A zone name ("Asia/Shanghai") or a POSIX rule (always with digits, no
  // data file needed). False when the zone's data file is not installed.
  static bool UseZone(const std::string& zone) {
    if (zone.find_first_of("0123456789") != std::string::npos) {
      setenv("TZ", zone.c_str(), 1);
      return true;
    }
    if (access(("/usr/share/zoneinfo/" + zone).c_str(), R_OK) != 0) return false;
    setenv("TZ", (":" + zone).c_str(), 1);
    return true;
  }

  // Checks that the reading names the current moment in its own offset.
  static void ExpectConsistent(const ClockReading& r) {
    struct tm tm {};
    tm.tm_year = r.local.year - 1900;
    tm.tm_mon = r.local.month - 1;
    tm.tm_mday = r.local.day;
    tm.tm_hour = r.local.hour;
    tm.tm_min = r.local.minute;
    tm.tm_sec = r.local.second;
    time_t utc = timegm(&tm) - static_cast<time_t>(r.utcOffsetMinutes) * 60;
    EXPECT_LE(std::abs(static_cast<long>(utc - time(nullptr))), 2L);
  }

  // A fresh clock for each zone set: the tool's reads its zone once and
  // again only when /etc/localtime changes, and TZ never changes in a run.
  static ClockReading Now() { return SystemClock().now(); }
  static int32_t StandardOffset() { return SystemClock().standardOffsetMinutes(); }

 private:
  bool hadZone_ = false;
  std::string savedZone_;
};

TEST_F(ZoneTest, StandardOffsetIgnoresDaylightSavingInBothHemispheres) {
  struct Case {
    const char* zone;
    int32_t standard;
  };
  const Case cases[] = {
      {"UTC", 0},
      {"Asia/Shanghai", 480},
      {"Asia/Kathmandu", 345},
      {"America/New_York", -300},
      {"America/St_Johns", -210},
      {"Australia/Sydney", 600},   // daylight saving over new year
      {"Pacific/Chatham", 765},
      {"America/Sao_Paulo", -180},  // no daylight saving any more
      {"Europe/Dublin", 0},        // its data flag the winter clock as the saving one
      {"EST5EDT,M3.2.0,M11.1.0", -300},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", 600},
      {"<+0545>-5:45", 345},
  };
  int checked = 0;
  for (const Case& c : cases) {
    if (!UseZone(c.zone)) continue;
    ++checked;
    EXPECT_EQ(StandardOffset(), c.standard) << c.zone;
  }
  if (checked < 4) GTEST_SKIP() << "time-zone data not installed";
}

TEST_F(ZoneTest, ReadingCarriesTheOffsetInForceIncludingDaylightSaving) {
  UseZone("UTC0");
  ClockReading utc = Now();
  EXPECT_EQ(utc.utcOffsetMinutes, 0);
  ExpectConsistent(utc);

  // Daylight saving all year round: the reading is an hour ahead of standard.
  UseZone("XST-3XDT,J1/0,J365/25");
  ClockReading summer = Now();
  EXPECT_EQ(summer.utcOffsetMinutes, 240);
  EXPECT_EQ(StandardOffset(), 180);
  ExpectConsistent(summer);

  // A zone change is seen by the next reading.
  UseZone("<-0930>9:30");
  ClockReading west = Now();
  EXPECT_EQ(west.utcOffsetMinutes, -570);
  ExpectConsistent(west);
}

TEST_F(ZoneTest, NewYorkReadingIsStandardOrSummerTime) {
  if (!UseZone("America/New_York")) GTEST_SKIP() << "no data for America/New_York";
  ClockReading r = Now();
  EXPECT_TRUE(r.utcOffsetMinutes == -300 || r.utcOffsetMinutes == -240) << r.utcOffsetMinutes;
  ExpectConsistent(r);
}

// The zone file replaced under a running clock (the desktop's time-zone
// setting does that to /etc/localtime) is seen by the next reading; a file
// left alone is not read again.
TEST_F(ZoneTest, AReplacedZoneFileIsSeenByTheNextReading) {
  TempDir dir;
  const std::string zone = dir.file("localtime");
  // A one-type zone file (TZif version 1) at a fixed offset, put in place
  // whole, as a new link would be.
  const auto writeZone = [&](int32_t seconds, const char* name) {
    std::string bytes = "TZif";
    bytes.append(16, '\0');
    const auto be32 = [&](uint32_t v) {
      for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(v >> shift));
    };
    for (uint32_t count : {0u, 0u, 0u, 0u, 1u, 4u}) be32(count);
    be32(static_cast<uint32_t>(seconds));
    bytes.push_back('\0');  // not daylight saving
    bytes.push_back('\0');  // its name at 0
    bytes.append(name, 3).push_back('\0');
    std::ofstream(zone + ".new", std::ios::binary) << bytes;
    ASSERT_EQ(std::rename((zone + ".new").c_str(), zone.c_str()), 0);
  };
  writeZone(9 * 3600, "JST");
  setenv("TZ", (":" + zone).c_str(), 1);
  SystemClock clock(zone);
  EXPECT_EQ(clock.now().utcOffsetMinutes, 540);
  writeZone(-5 * 3600, "EST");
  // With TZ unset the C library looks whether /etc/localtime changed each
  // time it is asked to; a file TZ names it reads again only when TZ itself
  // changes, so the test names the same file another way.
  setenv("TZ", (":" + dir.path() + "/./localtime").c_str(), 1);
  const ClockReading west = clock.now();
  EXPECT_EQ(west.utcOffsetMinutes, -300);
  ExpectConsistent(west);
  EXPECT_EQ(clock.standardOffsetMinutes(), -300);
}

}  // namespace
