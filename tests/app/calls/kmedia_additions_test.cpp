/*
 * Checks how a call's length in seconds becomes clock text: fractions are cut, negative and NaN
 * lengths read as zero, and hours appear only from 3600 on.
 */
#include "calls/kmedia_additions.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(CallDurationText, ReadsMinutesBelowAnHourAndHoursFromOneHourOn) {
  struct Case {
    double seconds;
    const char* text;
  };
  const Case cases[] = {
      {0, "00:00"},         {59.9, "00:59"},     {65, "01:05"},
      {600, "10:00"},       {3600, "1:00:00"},   {3725, "1:02:05"},
      {-5, "00:00"},        {36000, "10:00:00"},
      {std::numeric_limits<double>::quiet_NaN(), "00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(calls::stringForDuration(c.seconds), c.text) << c.seconds;
}

}  // namespace
