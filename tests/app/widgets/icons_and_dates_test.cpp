// Availability icon names, relative date texts and local date texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "fnd/bundle.h"
#include "fnd/clock.h"
#include "widgets/availability_icons.h"
#include "widgets/date_texts.h"

namespace widgets {
namespace {

// Runs tables of inputs through the icon and date functions and adds the row's input to the
// failure message, so a broken row can be found. Relative ages are worked out from two given times
// and need no clock. The local date functions depend on the current time and the time zone, so the
// LocalDates fixture pins both before each of its tests. The localisation test overrides shared
// translations and has to reset them when it is done.
TEST(AvailabilityIcons, NamesByAvailability) {
  struct Row {
    int availability;
    const char* other;
    const char* self;
  } rows[] = {
      {1, "availability_indicator_available.png", "availability_indicator_available_me.png"},
      {2, "availability_indicator_idle.png", "availability_indicator_available_me.png"},
      {3, "availability_indicator_busy.png", "availability_indicator_busy_me.png"},
      {4, "availability_indicator_sms.png", "availability_indicator_offline_me.png"},
      {5, "availability_indicator_offline.png", "availability_indicator_offline_me.png"},
      {6, "availability_indicator_invisible.png", "availability_indicator_invisible_me.png"},
      {7, "availability_indicator_sms.png", "availability_indicator_offline_me.png"},
      {0, "availability_indicator_unknown.png", "availability_indicator_sms.png"},
      {-3, "availability_indicator_unknown.png", "availability_indicator_sms.png"},
  };
  // The two functions differ in more than the suffix. Idle (2) shows as available for oneself, 4
  // and 7 show as offline, and values outside the table such as 0 and -3 fall back to the unknown
  // icon for others but to the sms icon for oneself.
  for (const Row& r : rows) {
    EXPECT_EQ(iconNameForAvailability(r.availability), r.other) << r.availability;
    EXPECT_EQ(iconNameForAvailabilityForSelf(r.availability), r.self) << r.availability;
  }
}

TEST(DateTexts, RelativeAgeInWholeUnits) {
  const double minute = 60, hour = 3600, day = 86400;
  struct Row {
    double seconds;
    const char* text;
  } rows[] = {
      {59, "< 1 Minute"},        {60, "1 Minute"},          {59 * minute, "59 Minutes"}, {hour, "1 Hour"},
      {23 * hour, "23 Hours"},   {25 * hour, "Yesterday"},  {2 * day, "2 Days"},        {13 * day, "1 Week"},
      {14 * day, "2 Weeks"},     {31 * day, "1 Month"},     {65 * day, "2 Months"},     {400 * day, "1 Year"},
      {800 * day, "2 Years"},    {0, "< 1 Minute"},
      // A date before the one it is compared with (a skewed clock) is no negative age.
      {-3 * day, "< 1 Minute"},  {-800 * day, "< 1 Minute"},
  };
  // Only the difference between the two arguments matters, so base is added to each row and passed
  // again as the reference. Units are cut off, not rounded: 13 days is 1.86 weeks and reads "1
  // Week".
  const double base = 700'000'000;
  for (const Row& r : rows) EXPECT_EQ(localizedTimeIntervalStringSinceDate(base + r.seconds, base), r.text) << r.seconds;
}

TEST(DateTexts, CountsGoThroughTheLocalisationTable) {
  // The English format is itself the lookup key, placeholder included, so a changed English text
  // would no longer find its translation.
  fnd::Bundle::setLocalized("Localizable", "%i Days", "%i Tage");
  fnd::Bundle::setLocalized("Localizable", "Yesterday", "Gestern");
  EXPECT_EQ(localizedTimeIntervalStringSinceDate(3 * 86400.0, 0), "3 Tage");
  EXPECT_EQ(localizedTimeIntervalStringSinceDate(86400.0, 0), "Gestern");
  // A translation with a stray conversion is not handed to a formatter.
  fnd::Bundle::setLocalized("Localizable", "%i Weeks", "%i Wochen %s");
  // 15 days make 2 whole weeks. Just the %i is replaced and %s comes out as written; a
  // printf-style call would look for a second argument that nobody passed.
  EXPECT_EQ(localizedTimeIntervalStringSinceDate(15 * 86400.0, 0), "2 Wochen %s");
  // The overrides outlive the test body, and the English expectations elsewhere would fail with
  // them in place.
  fnd::Bundle::resetOverrides();
}

class LocalDates : public ::testing::Test {
 protected:
  LocalDates() {
    // The value is copied into a string at once, because setenv may invalidate the pointer from
    // getenv. hadTz_ keeps an unset variable apart from an empty one, so the destructor can
    // restore either state.
    const char* tz = std::getenv("TZ");
    savedTz_ = tz ? tz : "";
    hadTz_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    // The C library may go on using the old zone until tzset reads TZ again, so a call follows the
    // change here and the restoration in the destructor.
    tzset();
  }
  ~LocalDates() override {
    if (hadTz_)
      setenv("TZ", savedTz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  // 2023-11-14 22:13:20 UTC, the manual clock's default start.
  fnd::ManualClock clock;
  // Seconds count from the start of 2001, not 1970: the default start is 1,700,000,000 in Unix
  // time, less 978,307,200, which gives 721,692,800.
  double now() const { return fnd::Clock::secondsSince2001(); }

 private:
  std::string savedTz_;
  bool hadTz_ = false;
};

TEST_F(LocalDates, TodayYesterdayAndWeek) {
  const double day = 86400;
  EXPECT_TRUE(isToday(now()));
  EXPECT_TRUE(isToday(now() - 22 * 3600));  // 00:13 the same day
  // 23 hours back is 23:13 on the day before. The calendar day decides, not an age under 24 hours.
  EXPECT_FALSE(isToday(now() - 23 * 3600));
  struct Row {
    double ago;
    // 0 is today, -1 yesterday and -2 covers two to six days ago. Seven days ago gives 1, and so
    // does tomorrow.
    int code;
  } rows[] = {{0, 0}, {day, -1}, {2 * day, -2}, {6 * day, -2}, {7 * day, 1}, {-day, 1}};
  for (const Row& r : rows) EXPECT_EQ(weekdayCode(now() - r.ago), r.code) << r.ago;
}

TEST_F(LocalDates, ShortAndMediumTexts) {
  EXPECT_EQ(onlyShortTimeString(now()), "10:13 PM");
  EXPECT_EQ(localizedTimeString(now()), "10:13 PM");
  EXPECT_EQ(localizedMediumTimeString(now()), "10:13 PM");
  // For a time today all three functions agree, so an earlier day is needed to tell them apart:
  // the first still gives the time alone, the second the date alone and the third both.
  const double earlier = now() - 3 * 86400 - 22 * 3600;  // 2023-11-11 00:13
  EXPECT_EQ(onlyShortTimeString(earlier), "12:13 AM");
  EXPECT_EQ(localizedTimeString(earlier), "11/11/23");
  EXPECT_EQ(localizedMediumTimeString(earlier), "Nov 11, 12:13 AM");
}

}  // namespace
}  // namespace widgets
