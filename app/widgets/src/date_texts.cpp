// Relative and local date texts.
#include "widgets/date_texts.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "fnd/bundle.h"
#include "fnd/clock.h"

namespace widgets {

namespace {

// Localises a text with one "%i" and puts the number in its place without
// handing the (translated) text to printf.
std::string withCount(const char* key, long count) {
  // Only the first "%i" is replaced; a translation without one is returned unchanged, with the
  // number left out.
  std::string text = fnd::localized(key);
  if (auto pos = text.find("%i"); pos != std::string::npos) text.replace(pos, 2, std::to_string(count));
  return text;
}

std::tm localTime(double since2001) {
  // Shifts the 2001-based seconds to the Unix epoch. Rounding down keeps a fractional time before
  // 1970 in the earlier second, where a plain cast would move it toward zero.
  std::time_t t = static_cast<std::time_t>(std::floor(since2001 + fnd::kSecondsFrom1970To2001));
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// Days since the epoch of the local calendar day the date falls on.
long localDayNumber(double since2001) {
  std::tm tm = localTime(since2001);
  // Days from civil date (proleptic Gregorian), independent of time zone.
  long y = tm.tm_year + 1900, m = tm.tm_mon + 1, d = tm.tm_mday;
  // January and February count as the last months of the previous year, so a leap day falls at the
  // very end of a year and needs no special case.
  y -= m <= 2;
  // Integer division rounds toward zero, so negative years are shifted by 399 first to land in the
  // right 400-year block.
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year block has 146097 days, and 719468 moves day zero to 1 January 1970. For 1 January
  // 2001, y is 2000, era 5, yoe 0 and doy 306, giving 730485 + 306 - 719468 = 11323.
  return era * 146097 + doe - 719468;
}

std::string format(double date, const char* pattern) {
  std::tm tm = localTime(date);
  char buf[64];
  std::strftime(buf, sizeof buf, pattern, &tm);
  return buf;
}

}  // namespace

// Uses the largest unit with a non-zero whole count and drops the remainder. Months are 30 days
// and years 365, so 45 days gives "1 Month" and 13 days gives "1 Week".
std::string localizedTimeIntervalStringSinceDate(double date, double earlier) {
  const double seconds = date - earlier;
  // Written as a negation so that NaN is caught here together with zero and negative spans, before
  // the cast to long.
  if (!(seconds > 0)) return fnd::localized("< 1 Minute");
  const long minutes = static_cast<long>(seconds) / 60, hours = minutes / 60, days = hours / 24;
  if (long years = days / 365; years > 0) return years == 1 ? fnd::localized("1 Year") : withCount("%i Years", years);
  if (long months = days / 30; months > 0)
    return months == 1 ? fnd::localized("1 Month") : withCount("%i Months", months);
  if (long weeks = days / 7; weeks > 0) return weeks == 1 ? fnd::localized("1 Week") : withCount("%i Weeks", weeks);
  if (days > 0) return days == 1 ? fnd::localized("Yesterday") : withCount("%i Days", days);
  if (hours > 0) return hours == 1 ? fnd::localized("1 Hour") : withCount("%i Hours", hours);
  if (minutes > 0) return minutes == 1 ? fnd::localized("1 Minute") : withCount("%i Minutes", minutes);
  return fnd::localized("< 1 Minute");
}

bool isToday(double date) { return localDayNumber(date) == localDayNumber(fnd::Clock::secondsSince2001()); }

std::string onlyShortTimeString(double date) {
  std::tm tm = localTime(date);
  // Hours 0 and 12 both show as 12, so 00:05 becomes "12:05 AM" and 13:05 becomes "1:05 PM".
  int hour = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d:%02d %s", hour, tm.tm_min, tm.tm_hour < 12 ? "AM" : "PM");
  return buf;
}

std::string shortDateString(double date) {
  std::tm tm = localTime(date);
  char buf[32];
  // tm_year counts from 1900, so 2009 is stored as 109 and prints as "09".
  std::snprintf(buf, sizeof buf, "%d/%d/%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100);
  return buf;
}

std::string localizedTimeString(double date) {
  if (isToday(date)) return onlyShortTimeString(date);
  return shortDateString(date);
}

std::string shortDateAndTimeString(double date) { return shortDateString(date) + ", " + onlyShortTimeString(date); }

std::string localizedMediumTimeString(double date) {
  if (isToday(date)) return onlyShortTimeString(date);
  // The medium date and short time pattern "MMM d, yyyy h:mm a" without "yyyy ".
  std::tm tm = localTime(date);
  // The day number is appended separately because strftime's %d would pad it: the 5th has to read
  // "5", not "05".
  return format(date, "%b ") + std::to_string(tm.tm_mday) + ", " + onlyShortTimeString(date);
}

// Returns 0 for today, -1 for yesterday, -2 for two to six days ago, and 1 for everything else,
// which covers future dates as well as those a week or more back. Comparing calendar days keeps
// 23- and 25-hour days from shifting the result.
int weekdayCode(double date) {
  long diff = localDayNumber(fnd::Clock::secondsSince2001()) - localDayNumber(date);
  if (diff == 0) return 0;
  if (diff == 1) return -1;
  if (diff > 1 && diff < 7) return -2;
  return 1;
}

}  // namespace widgets
