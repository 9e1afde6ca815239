// Relative and local date texts. Dates are seconds since 2001-01-01 UTC;
// calendar questions use the local time zone; "now" is fnd::Clock's wall
// time. Texts go through the default localisation table. Any thread.
#pragma once

#include <string>

namespace widgets {

// The age of `date` relative to `earlier` in whole units cut down: years
// (365 days), months (30 days), weeks, days ("Yesterday" for one), hours,
// minutes, else "< 1 Minute" (also for a date before `earlier`).
std::string localizedTimeIntervalStringSinceDate(double date, double earlier);

// Same local calendar day as now.
bool isToday(double date);
// "3:07 PM" for today, else the short date "12/11/26".
std::string localizedTimeString(double date);
// Always the short date, "12/11/26".
std::string shortDateString(double date);
// The short date and the short time, "12/11/26, 3:07 PM".
std::string shortDateAndTimeString(double date);
// Always the short time, "3:07 PM".
std::string onlyShortTimeString(double date);
// "3:07 PM" for today, else the medium date and short time without the
// year: "Dec 11, 3:07 PM".
std::string localizedMediumTimeString(double date);
// 0 today, -1 yesterday, -2 within the six days before, 1 otherwise.
int weekdayCode(double date);

}  // namespace widgets
