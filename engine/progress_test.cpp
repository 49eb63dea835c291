/*
 * Checks the exact text of lines and durations, then when update gives a line, with elapsed times
 * passed in as plain numbers so that no clock is needed.
 */
#include "engine/progress.h"

#include <gtest/gtest.h>

#include <cmath>

namespace earstage::engine {
namespace {

TEST(Progress, Lines) {
  const struct {
    double done, total, elapsed;
    const char* line;
  } cases[] = {
      {12, 60, 0.5,
       "sound 12.0 s of 1:00.0 (20%), 24.0x real time, 2.0 s left"},
      {0, 3600 * 2.5, 0, "sound 0.0 s of 2:30:00 (0%), ?x real time, ? left"},
      {1800, 3600, 60,
       "sound 30:00.0 of 1:00:00 (50%), 30.0x real time, 1:00.0 left"},
      {59.96, 59.96, 2,
       "sound 1:00.0 of 1:00.0 (100%), 30.0x real time, 0.0 s left"},
      {0, 0, 1, "sound 0.0 s of 0.0 s (100%), 0.0x real time, ? left"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_progress(c.done, c.total, c.elapsed), c.line);
  EXPECT_EQ(format_duration(NAN), "?");
  // Rounding to tenths gives 3600.0, which is already past the minutes form.
  EXPECT_EQ(format_duration(3599.96), "1:00:00");
}

TEST(Progress, AtMostOneLineAnIntervalTheLastAlwaysNoneWhenQuiet) {
  Progress p(10, false, 0.25);
  EXPECT_NE(p.update(0, 0), "");
  EXPECT_EQ(p.update(1, 0.1), "");
  // 0.3 is past the deadline of 0.25 and moves it to 0.55, so 0.45 below gets its line only
  // through last.
  EXPECT_NE(p.update(2, 0.3), "");
  EXPECT_EQ(p.update(3, 0.4), "");
  EXPECT_NE(p.update(10, 0.45, true), "");
  Progress quiet(10, true);
  EXPECT_EQ(quiet.update(0, 0), "");
  EXPECT_EQ(quiet.update(10, 5, true), "");
}

}  // namespace
}  // namespace earstage::engine
